#pragma once
// Where the setup program and the launcher keep their files for the
// current user. Built on the shared known-folder resolver; nothing here
// creates a folder.
#include <filesystem>
#include <optional>

namespace mv::setup {

// The user's data folder (XDG data home), or the temporary folder.
std::filesystem::path local_app_data_dir();
// <data>/Programs/Morvanta Launcher
std::filesystem::path default_install_dir();
// <data>/Morvanta/Launcher: the launcher's own data folder.
std::filesystem::path launcher_data_dir();
std::filesystem::path settings_path();
// The launcher's menu entry (<data>/applications/...desktop); none when
// the folder is unknown.
std::optional<std::filesystem::path> start_menu_shortcut_path();
// The entry on the desktop (the XDG desktop folder); none when unknown.
std::optional<std::filesystem::path> desktop_shortcut_path();

// Files inside an install folder.
std::filesystem::path launcher_exe_in(const std::filesystem::path& dir);
std::filesystem::path uninstaller_in(const std::filesystem::path& dir);
std::filesystem::path icon_in(const std::filesystem::path& dir);

}  // namespace mv::setup
