// mvctl: the launcher core without a window.
//
//   stdin:  one request per line  {"id": <any>, "cmd": "<name>", "args": {…}}
//   stdout: one line per reply    {"id": <same>, "ok": <value>} | {"id": <same>, "err": "<text>"}
//           and per event         {"event": "<name>", "payload": <value>}
//
// Same settings, data folder ($XDG_DATA_HOME/Morvanta/Launcher) and server
// (MVLR_SERVER) as the launcher. "quit" ends the program at once with code 0;
// at the end of input it waits for running jobs and tasks, then exits 0.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

#include "mv/core/app.h"
#include "mv/core/job.h"
#include "mv/core/settings.h"
#include "stream_host.h"

namespace {

void write_stdout(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

[[noreturn]] void end_now(int code) {
  std::fflush(stdout);
  std::_Exit(code);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::puts(
          "usage: mvctl < requests\n"
          "  Reads JSON requests {\"id\": <any>, \"cmd\": \"<name>\", \"args\": {...}} one per line on stdin\n"
          "  and writes replies {\"id\", \"ok\"|\"err\"} and events {\"event\", \"payload\"} one per line on\n"
          "  stdout. Uses $XDG_DATA_HOME/Morvanta/Launcher and the server in MVLR_SERVER.");
      return 0;
    }
    std::fprintf(stderr, "mvctl: unknown argument %s (try --help)\n", argv[i]);
    return 2;
  }

  auto loaded = mv::load_settings_at_startup();
  if (!loaded.problem.empty()) std::fprintf(stderr, "mvctl: settings not used: %s\n", loaded.problem.c_str());
  auto app = std::make_shared<mv::App>(std::move(loaded.settings));
  auto host = std::make_shared<mv::tools::StreamHost>(write_stdout, end_now);
  host->set_reader_thread();

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    mv::tools::dispatch_line(app, host, line);
    if (auto code = host->exit_requested()) end_now(*code);
  }
  host->wait_for_tasks();
  mv::wait_for_job_threads();
  // Threads nobody joins (game watchers) end with the process.
  end_now(0);
}
