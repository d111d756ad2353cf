#pragma once
// Known folders, shared by the launcher and its installer. Every function
// reads the environment afresh; an empty path means "unknown". Relative
// values of XDG_* variables are ignored, as the XDG base directory rules say.
#include <filesystem>

namespace mv::platform {

// $HOME, else the user database entry.
std::filesystem::path home_dir();
// $XDG_DATA_HOME, else <home>/.local/share.
std::filesystem::path data_home();
// $XDG_CONFIG_HOME, else <home>/.config.
std::filesystem::path config_home();
// XDG_DESKTOP_DIR from <config home>/user-dirs.dirs, else <home>/Desktop.
std::filesystem::path desktop_dir();
// <data home>/applications (where .desktop launchers go).
std::filesystem::path applications_dir();
// $XDG_RUNTIME_DIR, else a folder only this user can use under the temp
// folder (created on demand; empty when it cannot be made private).
std::filesystem::path runtime_dir();
// $TMPDIR, else /tmp.
std::filesystem::path temp_dir();
// Full path of the running program; empty when it cannot be found.
std::filesystem::path current_exe();

}  // namespace mv::platform
