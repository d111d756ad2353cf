// Start at sign-in as a freedesktop autostart entry.
#include "mv/platform/autostart.h"

#include "mv/platform/desktop_entry.h"
#include "mv/platform/paths.h"

namespace mv::platform {
namespace {

// Empty when there is no config folder to put it in.
std::filesystem::path autostart_file() {
  const auto config = config_home();
  return config.empty() ? config : config / "autostart" / "MorvantaLauncher.desktop";
}

}  // namespace

std::error_code enable_autostart(const std::filesystem::path& exe) {
  // Without the launcher's path the entry could start nothing.
  if (exe.empty()) return std::make_error_code(std::errc::no_such_file_or_directory);
  const auto file = autostart_file();
  if (file.empty()) return std::make_error_code(std::errc::no_such_file_or_directory);
  DesktopEntry entry;
  entry.name = "Morvanta Launcher";
  entry.exec = {exe.string(), "--minimised"};
  entry.extra = {{"X-GNOME-Autostart-enabled", "true"}};
  return write_desktop_entry(file, entry);
}

std::error_code disable_autostart() {
  const auto file = autostart_file();
  std::error_code ec;
  if (!file.empty()) std::filesystem::remove(file, ec);
  return ec;
}

}  // namespace mv::platform
