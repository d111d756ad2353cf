#pragma once
// The launcher program's pieces on top of the web-view host: its fixed
// configuration, the host the core talks to, and the tray.
#include <atomic>
#include <functional>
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
  // Whether the launcher has a tray icon to bring its window back from;
  // without one a put-away window is minimised instead of hidden.
  void set_tray(bool present) { tray_ = present; }
  bool has_tray() const { return tray_; }
  void emit(std::string_view event, const Json& payload) override;
  void exit_app(int code) override;
  void hide_window() override;
  // One folder picker at a time; see shell_host.cpp.
  void pick_folder(const std::string& start, std::function<void(std::optional<std::string>)> done) override;
  void spawn_task(std::function<void()> task) override;

 private:
  std::atomic<webhost::Application*> app_{nullptr};
  std::atomic<bool> tray_{false};
  void* picker_ = nullptr;  // the open folder picker's window (main thread)
};

void show_main_window(webhost::Application& app);
// Out of the way: hidden into the tray, or minimised when there is none.
void put_away_window(webhost::Window& window, bool tray);

// Whether the desktop's tray shows the launcher's icon; told first once it
// is known at start, then at every change. Each change is also a line on
// standard error, naming the reason when there is no tray.
using TrayChanged = std::function<void(bool present)>;

// Follows the desktop's tray (a StatusNotifier watcher on the session bus,
// which may come, go and come back while the launcher runs) and shows the
// icon in it whenever there is one. Main thread.
void start_tray(webhost::Application& app, TrayChanged changed);

// Sends what the tray still has to send (the answer to the menu click that
// ended the launcher, say) before the process ends; waits a few seconds at
// most.
void flush_tray();

// Set-up of a start: the tray, then the window. A launcher started
// minimised stays hidden with a tray and is shown minimised without one
// (its window is created hidden). A window hidden in a tray that goes away
// is given back minimised.
void setup_window(webhost::Application& app, ShellHost& host, bool start_minimised);

}  // namespace mv::shell
