// The tray: an indicator with "Open Morvanta Launcher" and "Quit".
//
// Trays on Linux live on the desktop's session bus: a StatusNotifier
// watcher collects the icons and the desktop's tray host shows them. The
// indicator is made only when a watcher is there; without one (no session
// bus, or a desktop that shows no tray, such as GNOME as it ships) the
// launcher has no tray, and its window is minimised instead of hidden so
// the player never loses it. The indicator library's own fallback to the
// older X11 tray is never used.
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
#include <thread>

#include "mv/platform/libraries.h"
#include "mv/platform/paths.h"
#include "mv/shell/shell.h"

namespace mv::shell {
namespace {

#ifdef MV_HAVE_APPINDICATOR
constexpr const char* kIndicatorLibrary = "libayatana-appindicator3.so.1";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
// The bus daemon answers NameHasOwner at once; the limit only matters for a
// bus that hangs, and is generous for a busy machine.
constexpr int kBusTimeoutMs = 10000;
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

#ifdef MV_HAVE_APPINDICATOR
// The session bus connection the tray lives on. GLib shares one connection
// per process, and the indicator library asks for it too: it is kept open
// from the watcher check to the end, so the library never gets a connection
// that is being closed and opened again under it.
GDBusConnection* g_tray_bus = nullptr;

// True when a StatusNotifier watcher owns its name on the session bus.
bool have_tray_watcher() {
  if (!have_session_bus()) return false;
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr,
      &error);
  gboolean owned = FALSE;
  if (reply) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  g_clear_error(&error);
  if (owned) {
    g_tray_bus = bus;
  } else {
    g_object_unref(bus);
  }
  return owned;
}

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

void no_tray(const char* why) {
  std::fprintf(stderr, "Morvanta Launcher: no tray icon (%s); closing the window minimises it.\n", why);
}

struct Tray {
  std::filesystem::path icon;
  GtkMenu* menu = nullptr;  // shared by every indicator made
  GtkWidget* open = nullptr;
  AppIndicator* indicator = nullptr;
  int made = 0;
};

AppIndicator* make_indicator(Tray& tray) {
  AppIndicator* indicator = new_indicator();
  ++tray.made;
  app_indicator_set_icon_theme_path(indicator, tray.icon.parent_path().c_str());
  app_indicator_set_icon_full(indicator, tray.icon.stem().c_str(), "Morvanta Launcher");
  app_indicator_set_title(indicator, "Morvanta Launcher");
  app_indicator_set_menu(indicator, tray.menu);
  // A middle click (or the host's activate) opens the window directly.
  app_indicator_set_secondary_activate_target(indicator, tray.open);
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  return indicator;
}

// The indicator library starts two things at once: its bus connection and
// its watch on the watcher's name. When the name is seen first, it cannot
// reach the watcher and never registers the icon, silently. An indicator
// that has not reached the watcher after a while is made again (the icon
// keeps its name, so a desktop that did get the first one sees no change).
constexpr guint kRegisterLimitSeconds = 10;
constexpr int kMostIndicators = 5;

gboolean check_registered(gpointer data) {
  auto* tray = static_cast<Tray*>(data);
  gboolean connected = FALSE;
  g_object_get(tray->indicator, "connected", &connected, nullptr);
  if (connected || tray->made >= kMostIndicators) return G_SOURCE_REMOVE;
  g_object_unref(tray->indicator);
  tray->indicator = make_indicator(*tray);
  return G_SOURCE_CONTINUE;
}
#endif

}  // namespace

bool setup_tray(webhost::Application& app) {
#ifdef MV_HAVE_APPINDICATOR
  // The launcher leaves the indicator library out of its load-time needs
  // (with the web engine), so a system without it still gets the window.
  const std::string missing = platform::load_library_for_program(kIndicatorLibrary);
  if (!missing.empty()) {
    no_tray(missing.c_str());
    return false;
  }
  if (!have_tray_watcher()) {
    no_tray("the desktop shows no tray");
    return false;
  }
  const auto icon = write_tray_icon();
  if (icon.empty()) {
    no_tray("cannot write the tray icon");
    return false;
  }
  auto* tray = new Tray{};  // kept until the process ends
  tray->icon = icon;
  GtkWidget* menu = gtk_menu_new();
  tray->menu = GTK_MENU(g_object_ref_sink(menu));
  tray->open = menu_item(
      menu, "Open Morvanta Launcher",
      [](GtkMenuItem*, gpointer data) { show_main_window(*static_cast<webhost::Application*>(data)); }, &app);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
  menu_item(
      menu, "Quit", [](GtkMenuItem*, gpointer data) { static_cast<webhost::Application*>(data)->exit(0); }, &app);
  gtk_widget_show_all(menu);
  tray->indicator = make_indicator(*tray);
  g_timeout_add_seconds(kRegisterLimitSeconds, check_registered, tray);
  return true;
#else
  (void)app;
  (void)have_session_bus;
  return false;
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
