/*
 * Picks uninstall mode when any argument is "--uninstall", or when the program's file name, with
 * ASCII letters folded to lowercase, equals kUninstallerName. Only '/' separates folders here.
 */
#include "mode.h"

#include "setup.h"

namespace mv::setup {

bool decide_uninstall_mode(const std::vector<std::string>& args, std::string_view program_path) {
  for (const auto& a : args)
    if (a == "--uninstall") return true;
  const auto slash = program_path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? program_path : program_path.substr(slash + 1);
  if (name.size() != kUninstallerName.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    // Only the file name is folded, so it matches only when kUninstallerName is lowercase.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kUninstallerName[i]) return false;
  }
  return true;
}

}  // namespace mv::setup
