// MorvantaLauncher: start-up in a fixed order, then the window's event loop.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "mv/core/app.h"
#include "mv/core/dispatcher.h"
#include "mv/core/commands.h"
#include "mv/core/game_info.h"
#include "mv/core/settings.h"
#include "mv/core/upkeep.h"
#include "mv/platform/paths.h"
#include "mv/shell/shell.h"
#include "mv/shell/startup.h"

namespace {

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}

std::string working_folder() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  return ec ? std::string() : cwd.string();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace mv;
  // 1. Refresh the installed-apps entry's version in the background.
  std::thread([] { refresh_uninstall_version(); }).detach();

  // 2. The command line, the program path first.
  std::vector<std::string> args(argv, argv + argc);
  const shell::CommandLine cl = shell::read_command_line(args);
  const std::filesystem::path exe = platform::current_exe();

  // 3. Finish a self-update: only this executable's own leftover is ever
  //    deleted, whatever path the command line names.
  const bool restarted_by_update = cl.after_update && shell::is_own_leftover(exe, *cl.after_update);
  if (restarted_by_update) delete_old_executable(*cl.after_update);

  // 5.-6. Settings (defaults when missing or unusable) and the first rate,
  //       which App's limiter takes from the loaded limit.
  LoadedSettings loaded = load_settings_at_startup();
  if (!loaded.problem.empty()) {
    std::fprintf(stderr, "Morvanta Launcher: settings.json not used (%s)%s%s\n", loaded.problem.c_str(),
                 loaded.moved_to ? "; kept as " : "", loaded.moved_to ? loaded.moved_to->c_str() : "");
  }

  // 7.-8. The shared state, the host and the command dispatcher.
  auto state = std::make_shared<App>(std::move(loaded.settings));
  auto host = std::make_shared<shell::ShellHost>();

  // 9. The configuration.
  auto config = webhost::build_config_on_big_stack([] { return shell::generated_context(); });
  if (!config) fatal("unable to create thread with 8MiB stack");
  // Started minimised, the window is not shown at first (set-up decides).
  if (cl.start_minimised) config->windows.front().visible = false;
  webhost::AppBuilder builder(std::move(*config));

  // 10. Build: a second start hands over here and ends with 0. After a
  //     self-update the new copy instead waits for the old one to end.
  builder
      .single_instance([](webhost::Application& app, std::vector<std::string>,
                          std::string) { shell::show_main_window(app); },
                       args, working_folder(),
                       restarted_by_update ? std::chrono::seconds(20) : std::chrono::seconds(0))
      .on_setup([host, minimised = cl.start_minimised](webhost::Application& app) {
        shell::setup_window(app, *host, minimised);
        return Status{};
      })
      .on_window_event([host](webhost::Window& window, webhost::WindowEvent& event) {
        if (event.kind == webhost::WindowEvent::Kind::kCloseRequested) {
          event.prevent_close = true;
          shell::put_away_window(window, host->has_tray());
        }
      })
      .on_command([state, host](std::string_view name, const Json& call_args, webhost::Reply reply) {
        return invoke_handler(state, host, name, call_args, std::move(reply));
      })
      .on_external_link([](const std::string& url) { (void)open_url(url); });
  auto built = builder.build();
  if (!built) fatal("error while running the Morvanta launcher: " + built.error());
  if (built->handed_over) return 0;

  // 4. Clean up leftovers of earlier updates, only when this copy holds the
  //    single-instance guard: a start that hands over, or one that could
  //    not take the guard and runs beside another copy, would work on the
  //    running copy's files (its verified new launcher among them).
  if (built->holds_instance && !exe.empty()) std::thread([exe] { cleanup_update_leftovers(exe); }).detach();

  std::unique_ptr<webhost::Application> app = std::move(built->app);
  host->attach(app.get());
  // What unfinished installs keep is measured on the task pool while the
  // page loads, for its first get_info.
  measure_kept_figures(state, *host);
  const int code = app->run();
  // The process ends here: jobs and downloads stop with it, partial files
  // stay for the next run. Only the single-instance guard is let go first,
  // and the tray's last answers are sent.
  app->release_single_instance();
  shell::flush_tray();
  std::fflush(nullptr);
  std::_Exit(code);
}
