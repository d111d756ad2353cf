#pragma once
// Install or uninstall: decided once at start-up from the command line and
// the program's own file name.
#include <string>
#include <string_view>
#include <vector>

namespace mv::setup {

// Uninstall when an argument (the program path included) is exactly
// "--uninstall", or when the program's file name is the uninstaller's
// ("uninstall", letter case ignored).
bool decide_uninstall_mode(const std::vector<std::string>& args, std::string_view program_path);

}  // namespace mv::setup
