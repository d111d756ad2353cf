// The setup program's window: builds the application with our web-view
// host, serves the setup page and runs the event loop until `finish` or
// the window is closed. Started by the first stage (stage_main.cpp) once
// the GUI libraries are known to load.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "folder_dialog.h"
#include "mode.h"
#include "mv/platform/process.h"
#include "mv/webhost/app.h"
#include "payload.h"
#include "setup.h"
#include "stage.h"
#include "uninstall.h"

namespace mv::setup {
extern const mv::webhost::EmbeddedPage setup_page;
}

namespace {

using namespace mv;
using namespace mv::setup;

webhost::AppConfig make_config() {
  webhost::AppConfig config;
  config.product_name = std::string(kSetupTitle);
  config.version = std::string(kVersion);
  config.identifier = "com.morvanta.launcher.setup";
  webhost::WindowConfig window;
  window.label = "main";
  window.title = std::string(kSetupTitle);
  window.width = 860;
  window.height = 520;
  window.resizable = false;
  window.decorated = false;
  window.transparent = true;
  window.visible = true;
  window.centred = true;
  window.page = "index.html";
  window.permissions = {std::string(webhost::kCmdMinimise), std::string(webhost::kCmdClose),
                        std::string(webhost::kCmdStartDragging)};
  config.windows.push_back(std::move(window));
  const auto icon = setup_icon();
  config.icon_png.assign(reinterpret_cast<const char*>(icon.data), icon.size);
  config.page = &setup_page;
  return config;
}

// Kept alive until the very end: the exit hook may run from exit().
std::shared_ptr<Mode> g_mode;

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  auto env = std::make_shared<SetupEnv>();
  std::string program;
  if (const char* p = std::getenv(kStageProgramVar)) {
    program = p;
    env->self_exe = program;
  } else {
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0) program.assign(buf, static_cast<std::size_t>(n));
  }
  if (const char* fd_text = std::getenv(kStageSelfFdVar)) {
    char* end = nullptr;
    const long fd = std::strtol(fd_text, &end, 10);
    if (*fd_text && *end == '\0' && fd > 2 && ::fcntl(static_cast<int>(fd), F_GETFD) >= 0) {
      ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);  // not for the launcher we may start
      env->self_read_from = "/proc/self/fd/" + std::to_string(fd);
    }
  }
  // Not for the launcher either.
  ::unsetenv(kStageProgramVar);
  ::unsetenv(kStageSelfFdVar);

  auto mode = std::make_shared<Mode>();
  mode->uninstall = decide_uninstall_mode(args, program);
  g_mode = mode;
  std::atexit([] {
    if (g_mode) run_pending_self_delete(*g_mode);
  });

  env->image = launcher_image();
  env->icon = launcher_icon();
  env->start_launcher = [](const std::filesystem::path& exe, const std::filesystem::path& folder) {
    platform::start_detached(exe, {}, folder);
  };

  auto config = webhost::build_config_on_big_stack(make_config);
  if (!config) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    return 1;
  }
  // Test seam, off unless asked for: a socket that runs page script.
  if (const char* s = std::getenv("MV_SETUP_AUTOMATION_SOCKET"); s && *s) config->automation_socket = s;
  ::unsetenv("MV_SETUP_AUTOMATION_SOCKET");
  // The web engine keeps nothing on disk for this program: no folders
  // named after it (or after "uninstall") in HOME, and nothing to clear up
  // behind its helper processes, which may still write after the window ends.
  config->web_data_ephemeral = true;
  webhost::AppBuilder builder(std::move(*config));
  builder.on_command([env, mode](std::string_view name, const Json& a, webhost::Reply reply) {
    return invoke_handler(env, mode, name, a, std::move(reply));
  });
  auto built = builder.build();
  if (!built || !built->app) {
    std::fprintf(stderr, "error while starting Morvanta Launcher Setup: %s\n",
                 built ? "no application" : built.error().c_str());
    return 1;
  }
  webhost::Application* app = built->app.get();
  env->emit = [app](std::string_view event, const Json& payload) { app->emit(event, payload); };
  env->exit_app = [app](int code) { app->exit(code); };
  env->spawn_task = [app](std::function<void()> task) { app->spawn_task(std::move(task)); };
  env->choose_folder = [app](const std::filesystem::path& start, const std::string& title) {
    auto answer = std::make_shared<std::promise<std::optional<std::string>>>();
    auto future = answer->get_future();
    app->post([answer, start, title] { answer->set_value(run_folder_dialog(start, title)); });
    return future.get();
  };

  const int code = app->run();
  run_pending_self_delete(*mode);
  return code;
}
