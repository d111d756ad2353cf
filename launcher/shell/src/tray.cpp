// The tray: an indicator with "Open Morvanta Launcher" and "Quit".
//
// Trays on Linux live on the desktop's session bus: a StatusNotifier
// watcher collects the icons and the desktop's tray host shows them. The
// launcher follows the watcher's name: the indicator is made when a watcher
// appears (a launcher started at log-in often comes before the panel), and
// the launcher has a tray only while the watcher has taken the icon.
// Without one (no session bus, a desktop that shows no tray, such as GNOME
// as it ships, or a tray that went away) its window is minimised instead of
// hidden so the player never loses it. The indicator library's own
// fallback to the older X11 tray is never used.
#include <gtk/gtk.h>
#ifdef MV_HAVE_APPINDICATOR
#include <libayatana-appindicator/app-indicator.h>
#endif

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "mv/platform/libraries.h"
#include "mv/platform/paths.h"
#include "mv/shell/shell.h"

namespace mv::shell {
namespace {

#ifdef MV_HAVE_APPINDICATOR
constexpr const char* kIndicatorLibrary = "libayatana-appindicator3.so.1";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
#endif

// Checked first so that asking for the session bus never starts one (GLib
// would otherwise try to launch a bus daemon for this X display).
bool have_session_bus() {
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  const auto runtime = platform::runtime_dir();
  std::error_code ec;
  return !runtime.empty() && std::filesystem::exists(runtime / "bus", ec);
}

void tell_no_tray(const std::string& why) {
  std::fprintf(stderr, "Morvanta Launcher: no tray icon (%s); closing the window minimises it.\n", why.c_str());
}

#ifdef MV_HAVE_APPINDICATOR
// The session bus connection the tray lives on. GLib shares one connection
// per process, and the indicator library asks for it too: it is kept open
// to the end, so the library never gets a connection that is being closed
// and opened again under it.
GDBusConnection* g_tray_bus = nullptr;

// The indicator reads its icon from a file: write ours into the private
// runtime folder. Empty when that fails.
std::filesystem::path write_tray_icon() {
  const std::string png = tray_icon_png();
  const auto dir = platform::runtime_dir();
  if (png.empty() || dir.empty()) return {};
  const auto path = dir / "morvanta-launcher-tray.png";
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << png;
  out.close();
  return out ? path : std::filesystem::path();
}

GtkWidget* menu_item(GtkWidget* menu, const char* text, void (*on_activate)(GtkMenuItem*, gpointer), gpointer data) {
  GtkWidget* item = gtk_menu_item_new_with_label(text);
  g_signal_connect(item, "activate", G_CALLBACK(on_activate), data);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  return item;
}

// An indicator that never falls back to the older X11 tray: that path
// misbehaves (and shows nothing on desktops without a tray anyway).
AppIndicator* new_indicator() {
  static GType type = 0;
  if (!type) {
    type = g_type_register_static_simple(
        APP_INDICATOR_TYPE, "MvLauncherIndicator", sizeof(AppIndicatorClass),
        [](gpointer klass, gpointer) {
          auto* c = static_cast<AppIndicatorClass*>(klass);
          c->fallback = [](AppIndicator*) -> GtkStatusIcon* { return nullptr; };
          c->unfallback = [](AppIndicator*, GtkStatusIcon*) {};
        },
        sizeof(AppIndicator), nullptr, static_cast<GTypeFlags>(0));
  }
  return APP_INDICATOR(g_object_new(type, "id", "morvanta-launcher", "icon-name", "morvanta-launcher-tray",
                                    "category", "ApplicationStatus", nullptr));
}

// How long the desktop's tray has to take the icon once its watcher is on
// the bus, and how long a tray that went away has to come back (a panel
// restart is quick) before the launcher counts as having none.
constexpr guint kTakeLimitSeconds = 10;
constexpr guint kReturnLimitSeconds = 5;
// The indicator library starts two things at once: its bus connection and
// its watch on the watcher's name. When the name is seen first, it cannot
// reach the watcher and never registers the icon, silently. An indicator
// the tray has not taken in time is made again (the icon keeps its name, so
// a desktop that did get the first one sees no change), a few times at most.
constexpr int kMostIndicators = 5;

// Follows the desktop's tray: the StatusNotifier watcher's name on the
// session bus, and whether it took the icon. Lives until the process ends.
class Tray {
 public:
  Tray(webhost::Application& app, std::filesystem::path icon, TrayChanged changed)
      : app_(app), icon_(std::move(icon)), changed_(std::move(changed)) {
    GtkWidget* menu = gtk_menu_new();
    menu_ = GTK_MENU(g_object_ref_sink(menu));
    open_ = menu_item(
        menu, "Open Morvanta Launcher",
        [](GtkMenuItem*, gpointer data) { show_main_window(*static_cast<webhost::Application*>(data)); }, &app);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
    menu_item(
        menu, "Quit", [](GtkMenuItem*, gpointer data) { static_cast<webhost::Application*>(data)->exit(0); }, &app);
    gtk_widget_show_all(menu);
  }

  void watch(GDBusConnection* bus) {
    g_bus_watch_name_on_connection(
        bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, gpointer self) { static_cast<Tray*>(self)->appeared(); },
        [](GDBusConnection*, const gchar*, gpointer self) { static_cast<Tray*>(self)->vanished(); }, this, nullptr);
  }

 private:
  void appeared() {
    watcher_ = true;
    if (!indicator_) make_indicator();
    if (!connected_) wait(kTakeLimitSeconds);
  }

  void vanished() {
    watcher_ = false;
    if (!told_) {
      tell(false, "the desktop shows no tray");
    } else if (*told_) {
      wait(kReturnLimitSeconds);
    }
  }

  void connection_changed(bool connected) {
    connected_ = connected;
    if (connected) {
      tell(true, {});
    } else if (told_.value_or(false)) {
      wait(kReturnLimitSeconds);
    }
  }

  // Decides when the time is up, unless the tray has the icon by then.
  void wait(guint seconds) {
    if (timer_) return;
    timer_ = g_timeout_add_seconds(
        seconds,
        [](gpointer self) -> gboolean {
          static_cast<Tray*>(self)->time_is_up();
          return G_SOURCE_REMOVE;
        },
        this);
  }

  void time_is_up() {
    timer_ = 0;
    if (watcher_ && connected_) return;
    if (!watcher_) {
      tell(false, "the desktop's tray went away");
      return;
    }
    tell(false, "the tray did not take the icon");
    if (made_ < kMostIndicators) {
      make_indicator();
      wait(kTakeLimitSeconds);
    }
  }

  void tell(bool present, const std::string& why) {
    if (present) {
      if (timer_) g_source_remove(timer_);
      timer_ = 0;
    }
    if (told_ == present) return;
    told_ = present;
    if (present) {
      std::fprintf(stderr, "Morvanta Launcher: tray icon shown; closing the window hides it.\n");
    } else {
      tell_no_tray(why);
    }
    changed_(present);
  }

  void make_indicator() {
    if (indicator_) discard(indicator_);
    connected_ = false;
    ++made_;
    AppIndicator* indicator = new_indicator();
    app_indicator_set_icon_theme_path(indicator, icon_.parent_path().c_str());
    app_indicator_set_icon_full(indicator, icon_.stem().c_str(), "Morvanta Launcher");
    app_indicator_set_title(indicator, "Morvanta Launcher");
    app_indicator_set_menu(indicator, menu_);
    // A middle click (or the host's activate) opens the window directly.
    app_indicator_set_secondary_activate_target(indicator, open_);
    g_signal_connect(indicator, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED,
                     G_CALLBACK(+[](AppIndicator*, gboolean connected, gpointer self) {
                       static_cast<Tray*>(self)->connection_changed(connected);
                     }),
                     this);
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    indicator_ = indicator;
  }

  // Lets an indicator go for good. When the library saw the watcher before
  // its own connection, it keeps a reference to that indicator that it
  // never gives back; once connected, the indicator holds the icon's place
  // on the bus, where every indicator made after it then fails to register.
  // Disposing it takes it off the bus whoever still holds it. Its menu
  // server is let go first, through its property, because the library's
  // dispose drops that reference without forgetting it and would drop it
  // again when the last holder lets go.
  void discard(AppIndicator* indicator) {
    g_signal_handlers_disconnect_by_data(indicator, this);
    GParamSpec* server = g_object_class_find_property(G_OBJECT_GET_CLASS(indicator), "dbus-menu-server");
    if (server && (server->flags & G_PARAM_WRITABLE)) {
      g_object_set(indicator, "dbus-menu-server", nullptr, nullptr);
      g_object_run_dispose(G_OBJECT(indicator));
    }
    g_object_unref(indicator);
  }

  webhost::Application& app_;
  std::filesystem::path icon_;
  TrayChanged changed_;
  GtkMenu* menu_ = nullptr;  // shared by every indicator made
  GtkWidget* open_ = nullptr;
  AppIndicator* indicator_ = nullptr;
  int made_ = 0;
  bool watcher_ = false;    // the watcher's name has an owner
  bool connected_ = false;  // the indicator registered with it
  std::optional<bool> told_;
  guint timer_ = 0;
};
#endif

}  // namespace

void start_tray(webhost::Application& app, TrayChanged changed) {
#ifdef MV_HAVE_APPINDICATOR
  // The launcher leaves the indicator library out of its load-time needs
  // (with the web engine), so a system without it still gets the window.
  const std::string missing = platform::load_library_for_program(kIndicatorLibrary);
  if (!missing.empty()) {
    tell_no_tray(missing);
    changed(false);
    return;
  }
  if (!have_session_bus()) {
    tell_no_tray("no session bus");
    changed(false);
    return;
  }
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    tell_no_tray(std::string("cannot reach the session bus: ") + (error ? error->message : "unknown error"));
    g_clear_error(&error);
    changed(false);
    return;
  }
  const auto icon = write_tray_icon();
  if (icon.empty()) {
    g_object_unref(bus);
    tell_no_tray("cannot write the tray icon");
    changed(false);
    return;
  }
  g_tray_bus = bus;
  auto* tray = new Tray(app, icon, std::move(changed));  // kept until the process ends
  tray->watch(bus);
#else
  (void)app;
  tell_no_tray(have_session_bus() ? "built without tray support" : "no session bus");
  changed(false);
#endif
}

void flush_tray() {
#ifdef MV_HAVE_APPINDICATOR
  if (!g_tray_bus) return;
  // The flush runs on a thread of its own so that a bus that stopped
  // reading cannot hold the end of the process for longer than the limit.
  struct Flush {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
  };
  auto flush = std::make_shared<Flush>();
  std::thread([flush, bus = G_DBUS_CONNECTION(g_object_ref(g_tray_bus))] {
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    std::lock_guard l(flush->m);
    flush->done = true;
    flush->cv.notify_all();
  }).detach();
  std::unique_lock l(flush->m);
  flush->cv.wait_for(l, std::chrono::seconds(5), [&] { return flush->done; });
#endif
}

}  // namespace mv::shell
