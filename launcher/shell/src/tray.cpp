// The tray: an indicator with "Open Morvanta Launcher" and "Quit".
//
// Trays on Linux live on the desktop's session bus (StatusNotifier hosts),
// with the older X11 tray as the indicator library's own fallback. Without
// any tray host the icon simply does not appear; a second start of the
// launcher always brings its window back (single instance), so the player
// never loses the window. Without a session bus at all no indicator is made.
#include <gtk/gtk.h>
#ifdef MV_HAVE_APPINDICATOR
#include <libayatana-appindicator/app-indicator.h>
#endif

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "mv/platform/libraries.h"
#include "mv/platform/paths.h"
#include "mv/shell/shell.h"

namespace mv::shell {
namespace {

#ifdef MV_HAVE_APPINDICATOR
constexpr const char* kIndicatorLibrary = "libayatana-appindicator3.so.1";
#endif

bool have_session_bus() {
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  const auto runtime = platform::runtime_dir();
  std::error_code ec;
  return !runtime.empty() && std::filesystem::exists(runtime / "bus", ec);
}

#ifdef MV_HAVE_APPINDICATOR
// The indicator reads its icon from a file: write ours into the private
// runtime folder.
std::filesystem::path write_tray_icon() {
  const std::string png = tray_icon_png();
  const auto dir = platform::runtime_dir();
  if (png.empty() || dir.empty()) return {};
  const auto path = dir / "morvanta-launcher-tray.png";
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << png;
  return out ? path : std::filesystem::path();
}

GtkWidget* menu_item(GtkWidget* menu, const char* text, void (*on_activate)(GtkMenuItem*, gpointer), gpointer data) {
  GtkWidget* item = gtk_menu_item_new_with_label(text);
  g_signal_connect(item, "activate", G_CALLBACK(on_activate), data);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  return item;
}
#endif

}  // namespace

Status setup_tray(webhost::Application& app, bool start_minimised) {
#ifdef MV_HAVE_APPINDICATOR
  // The launcher leaves the indicator library out of its load-time needs
  // (with the web engine), so a system without it still gets the window.
  const std::string missing = platform::load_library_for_program(kIndicatorLibrary);
  if (!missing.empty()) {
    std::fprintf(stderr,
                 "Morvanta Launcher: no tray icon (%s); start the launcher again to show its window.\n",
                 missing.c_str());
  } else if (have_session_bus()) {
    GtkWidget* menu = gtk_menu_new();
    GtkWidget* open = menu_item(
        menu, "Open Morvanta Launcher",
        [](GtkMenuItem*, gpointer data) { show_main_window(*static_cast<webhost::Application*>(data)); }, &app);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
    menu_item(
        menu, "Quit", [](GtkMenuItem*, gpointer data) { static_cast<webhost::Application*>(data)->exit(0); }, &app);
    gtk_widget_show_all(menu);

    const auto icon = write_tray_icon();
    if (icon.empty()) return err("cannot write the tray icon");
    AppIndicator* indicator =
        app_indicator_new("morvanta-launcher", "morvanta-launcher-tray", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!indicator) return err("cannot create the tray icon");
    app_indicator_set_icon_theme_path(indicator, icon.parent_path().c_str());
    app_indicator_set_icon_full(indicator, icon.stem().c_str(), "Morvanta Launcher");
    app_indicator_set_title(indicator, "Morvanta Launcher");
    app_indicator_set_menu(indicator, GTK_MENU(menu));
    // A middle click (or the host's activate) opens the window directly.
    app_indicator_set_secondary_activate_target(indicator, open);
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    // Kept until the process ends.
  } else {
    std::fprintf(stderr,
                 "Morvanta Launcher: no desktop session bus, so no tray icon; start the launcher again to show "
                 "its window.\n");
  }
#else
  (void)have_session_bus;
#endif
  if (start_minimised) hide_main_window(app);
  return {};
}

}  // namespace mv::shell
