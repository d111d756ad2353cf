// update_probe: a tiny launcher for the end-to-end self-update test. Run
// plainly it checks, downloads and applies an update of itself from
// MVLR_SERVER; run with --after-update it finishes the update the way the
// launcher does at start-up. Each run appends one JSON line to the file
// named by MV_PROBE_LOG.
#include <cstdlib>
#include <fstream>
#include <string>

#include "mv/core/app.h"
#include "mv/core/commands.h"
#include "mv/core/upkeep.h"
#include "mv/platform/paths.h"

namespace {

class ProbeHost : public mv::Host {
 public:
  void emit(std::string_view, const mv::Json&) override {}
  void exit_app(int code) override { exit_code = code; }
  void hide_window() override {}
  void pick_folder(const std::string&, std::function<void(std::optional<std::string>)> done) override {
    done(std::nullopt);
  }
  void spawn_task(std::function<void()> task) override { task(); }
  int exit_code = -1;
};

void log(const mv::Json& line) {
  const char* file = std::getenv("MV_PROBE_LOG");
  if (!file) return;
  std::ofstream out(file, std::ios::app);
  out << line.dump() << '\n';
}

mv::Json outcome(const mv::Expected<mv::Json>& r) { return r ? mv::Json{{"ok", *r}} : mv::Json{{"err", r.error()}}; }

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--after-update") {
    const bool gone = mv::delete_old_executable(argv[2]);
    log({{"restarted", true}, {"after_update", argv[2]}, {"old_gone", gone},
         {"exe", mv::platform::current_exe().string()}});
    return 0;
  }
  auto app = std::make_shared<mv::App>(mv::Settings::defaults());
  auto host = std::make_shared<ProbeHost>();
  mv::Json line;
  line["check"] = outcome(mv::self_update_check(*app));
  line["download"] = outcome(mv::self_update_download(app, host));
  line["apply"] = outcome(mv::self_update_apply(app, host));
  line["exit_requested"] = host->exit_code;
  log(line);
  return host->exit_code == 0 ? 0 : 1;
}
