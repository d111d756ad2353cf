/*
 * Builds the current user's setup and launcher paths from platform folder lookups. The menu entry
 * and the desktop entry share one file name and differ only in folder. The optional results are
 * empty when the platform reports no folder.
 */
#include "known_paths.h"

#include "mv/core/settings.h"
#include "mv/platform/paths.h"
#include "setup.h"

namespace mv::setup {
namespace {
constexpr const char* kEntryFile = "com.morvanta.launcher.desktop";
}

std::filesystem::path local_app_data_dir() {
  auto data = platform::data_home();
  // With no data home, the temporary folder takes its place, so the default install folder is
  // still absolute.
  return data.empty() ? platform::temp_dir() : data;
}

std::filesystem::path default_install_dir() {
  return local_app_data_dir() / "Programs" / std::string(kProductName);
}

std::filesystem::path launcher_data_dir() { return mv::data_dir_path(); }

std::filesystem::path settings_path() { return launcher_data_dir() / "settings.json"; }

std::optional<std::filesystem::path> start_menu_shortcut_path() {
  auto dir = platform::applications_dir();
  // An empty folder means unknown, so no entry path is returned.
  if (dir.empty()) return std::nullopt;
  return dir / kEntryFile;
}

std::optional<std::filesystem::path> desktop_shortcut_path() {
  auto dir = platform::desktop_dir();
  if (dir.empty()) return std::nullopt;
  return dir / kEntryFile;
}

std::filesystem::path launcher_exe_in(const std::filesystem::path& dir) { return dir / std::string(kLauncherExe); }
std::filesystem::path uninstaller_in(const std::filesystem::path& dir) {
  return dir / std::string(kUninstallerName);
}
std::filesystem::path icon_in(const std::filesystem::path& dir) { return dir / "morvanta-launcher.png"; }

}  // namespace mv::setup
