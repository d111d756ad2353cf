#pragma once
// The launcher program's pieces on top of the web-view host: its fixed
// configuration, the host the core talks to, and the tray.
#include <atomic>
#include <memory>

#include "mv/core/host.h"
#include "mv/webhost/app.h"

namespace mv::shell {

// The launcher's configuration: identity, the window "main", its
// permissions, the window icon and the embedded page.
webhost::AppConfig generated_context();

// The tray icon PNG (64 x 64, alpha) carried in the program.
std::string tray_icon_png();

// What the launcher core sees of the window program. Events and window
// requests before the application exists are dropped.
class ShellHost final : public Host {
 public:
  void attach(webhost::Application* app) { app_ = app; }
  void emit(std::string_view event, const Json& payload) override;
  void exit_app(int code) override;
  void hide_window() override;
  void pick_folder(const std::string& start, std::function<void(std::optional<std::string>)> done) override;
  void spawn_task(std::function<void()> task) override;

 private:
  std::atomic<webhost::Application*> app_{nullptr};
};

void show_main_window(webhost::Application& app);
void hide_main_window(webhost::Application& app);

// Builds the tray (when the desktop has a session bus to reach a tray host)
// and hides the window when the launcher starts minimised.
Status setup_tray(webhost::Application& app, bool start_minimised);

}  // namespace mv::shell
