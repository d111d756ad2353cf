#pragma once
// mv_webhost: a small web-view host of our own (GTK 3 + WebKitGTK 4.1).
//
// A program describes itself in an `AppConfig` (identity, windows, page
// files, window icon), hands it to an `AppBuilder` with its command handler
// and hooks, builds the `Application` and runs its event loop. Each window
// shows the embedded page over the "mvpage" URI scheme
// (mvpage://app/index.html) and injects the page bridge `window.mvHost`
// before the page's own scripts run; webhost/README.md describes the bridge.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "mv/base/expected.h"
#include "mv/base/json.h"
#include "mv/webhost/assets.h"

namespace mv::webhost {

// The bridge's own window commands. The page may call one only when the
// window's permissions name it.
inline constexpr std::string_view kCmdMinimise = "host.minimise";
inline constexpr std::string_view kCmdClose = "host.close";
inline constexpr std::string_view kCmdStartDragging = "host.start_dragging";
inline constexpr std::string_view kCmdHide = "host.hide";
inline constexpr std::string_view kCmdShow = "host.show";

// The page's origin and the attribute that marks drag regions.
inline constexpr std::string_view kScheme = "mvpage";
inline constexpr std::string_view kOrigin = "mvpage://app";
inline constexpr std::string_view kDragAttribute = "data-mv-drag";

// Requests larger than this are refused without being read.
inline constexpr std::size_t kMaxRequestBytes = 8 * 1024 * 1024;

struct WindowConfig {
  std::string label = "main";
  std::string title;
  int width = 800;  // logical pixels; also the minimum size
  int height = 600;
  bool resizable = false;
  bool decorated = false;   // false: frameless, the page draws its own frame
  bool transparent = true;  // what the page does not paint is see-through
  bool visible = true;      // shown when the loop starts
  bool centred = true;
  std::string page = "index.html";  // relative to the page's root
  std::set<std::string, std::less<>> permissions;  // allowed bridge window commands
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;  // single-instance key, e.g. "com.morvanta.launcher"
  std::vector<WindowConfig> windows;
  std::string icon_png;  // window icon as PNG bytes; empty: none
  const EmbeddedPage* page = nullptr;
  // Sent with every page file. Empty: kDefaultCsp.
  std::string content_security_policy;
  // Write the page's console messages to standard error (tests, debugging).
  bool console_to_stderr = false;
  // Test and demo seam, off unless a path is set: a Unix socket that runs
  // page script in the first window (see webhost/README.md).
  std::string automation_socket;
  // Where the web engine keeps what it stores (local storage, its disk
  // cache, ...). Empty: the engine's own default, folders named after the
  // running file in the user's data and cache folders.
  std::string web_data_dir;
  std::string web_cache_dir;
  // Keep nothing on disk at all (the folders above are then unused): for a
  // program that must leave no trace, such as the setup program.
  bool web_data_ephemeral = false;
  unsigned task_threads = 4;
  // GPU compositing in the web engine. Off: a fixed-size page renders well
  // in software, and the engine's GL buffers would more than double the
  // web process's memory (most of all on displays without a GPU).
  bool gpu_compositing = false;
};

inline constexpr std::string_view kDefaultCsp =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; font-src 'self'; "
    "connect-src 'none'; media-src 'self'; object-src 'none'; frame-src 'none'; worker-src 'none'; "
    "base-uri 'none'; form-action 'none'";

struct WindowEvent {
  enum class Kind { kCloseRequested };
  Kind kind;
  bool prevent_close = false;  // a handler sets it to keep the window
};

// One reply per handled command, from any thread.
using Reply = std::function<void(Expected<Json>)>;
// Returns false when `name` is not one of the program's commands.
using CommandHandler = std::function<bool(std::string_view name, const Json& args, Reply reply)>;

class Application;

// A window with its web view. Lives as long as its Application; use on the
// main thread only.
class Window {
 public:
  const std::string& label() const;
  void show();  // show, restore when minimised, focus
  void hide();
  void minimise();
  // Show a window not shown yet as minimised (the window manager keeps it
  // in the task bar).
  void show_minimised();
  bool visible() const;
  // The close path of the window manager's close button: the window-event
  // handler may keep the window; otherwise the application ends with 0.
  void request_close();
  // Run page script; the result (as JSON text) or the script's error comes
  // back on the main thread. The body is an async function's body: use
  // `return`, `await` works.
  void run_script(const std::string& body, std::function<void(Expected<std::string>)> done);
  // Native handles for tests: GtkWindow* and WebKitWebView*.
  void* native_window() const;
  void* native_view() const;

  struct Impl;
  explicit Window(std::unique_ptr<Impl> impl);
  ~Window();
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

class Application {
 public:
  ~Application();

  // Creates the windows, calls the setup hook, then runs the event loop
  // until exit(); returns the exit code. A failing setup hook is reported
  // on standard error and gives 70.
  int run();

  // Any thread. The loop ends with `code`; before the loop runs, run()
  // returns at once.
  void exit(int code);
  // Any thread: send an event to every window's page.
  void emit(std::string_view event, const Json& payload);
  // Any thread: run on the task pool.
  void spawn_task(std::function<void()> task);
  // Any thread: run on the main loop.
  void post(std::function<void()> fn);

  // Let go of the single-instance guard (at the end of the process).
  void release_single_instance();

  Window* window(std::string_view label);  // main thread
  const AppConfig& config() const;

  struct Impl;
  explicit Application(std::shared_ptr<Impl> impl);

 private:
  std::shared_ptr<Impl> impl_;
};

struct Built {
  std::unique_ptr<Application> app;  // null when handed over
  bool handed_over = false;          // another copy runs; end with 0
  // This copy holds the single-instance guard. False also when the guard
  // could not be taken at all and the program runs without it.
  bool holds_instance = false;
};

class AppBuilder {
 public:
  explicit AppBuilder(AppConfig config);
  ~AppBuilder();

  AppBuilder& on_command(CommandHandler handler);
  // Called once on the main thread right after the windows exist.
  AppBuilder& on_setup(std::function<Status(Application&)> hook);
  AppBuilder& on_window_event(std::function<void(Window&, WindowEvent&)> handler);
  // Links the page may not open itself (other origins, new windows).
  AppBuilder& on_external_link(std::function<void(const std::string& url)> handler);
  // One running copy per identifier: a later start hands `args` and `cwd`
  // to this one, whose callback runs on the main thread once the windows
  // exist; the later start ends when the callback has run. With
  // `wait_for_lock`, a start first waits that long for the running copy to
  // end (restart after a self-update).
  AppBuilder& single_instance(std::function<void(Application&, std::vector<std::string>, std::string)> callback,
                              std::vector<std::string> args, std::string cwd,
                              std::chrono::milliseconds wait_for_lock = {});

  // Single-instance check first (a hand-over never touches the display),
  // then GTK and the web context.
  Expected<Built> build();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Runs `make` on a short-lived thread with an 8 MiB stack and joins it at
// once (building the configuration may need more stack than the main
// thread offers). nullopt when that thread cannot be created.
std::optional<AppConfig> build_config_on_big_stack(const std::function<AppConfig()>& make);

}  // namespace mv::webhost
