/*
 * Reads the launcher's own switches from its arguments, decides whether a path handed over after a
 * self-update is this executable's leftover, and finds an existing folder for the folder picker to
 * open in. main uses the first two before settings load.
 */
#include "mv/shell/startup.h"

#include <algorithm>
#include <cctype>

namespace mv::shell {

CommandLine read_command_line(const std::vector<std::string>& args) {
  CommandLine cl;
  // Only the first "--after-update" counts; as the last argument it has no value and after_update
  // stays unset.
  auto it = std::find(args.begin(), args.end(), "--after-update");
  if (it != args.end() && std::next(it) != args.end()) cl.after_update = *std::next(it);
  cl.start_minimised = std::find(args.begin(), args.end(), "--minimised") != args.end();
  return cl;
}

bool is_own_leftover(const std::filesystem::path& exe, const std::filesystem::path& old_exe) {
  namespace fs = std::filesystem;
  if (exe.empty() || old_exe.empty()) return false;
  std::error_code ec;
  const fs::path old_abs = fs::absolute(old_exe, ec);
  if (ec) return false;
  const std::string name = old_abs.filename().string();
  const std::string base = exe.filename().string() + ".old";
  // For an executable "launcher", "launcher.old" and "launcher.old-12" pass, while "launcher.old-"
  // and "launcher.oldx" fail.
  if (name.compare(0, base.size(), base) != 0) return false;
  const std::string rest = name.substr(base.size());
  if (!rest.empty()) {
    if (rest.size() < 2 || rest[0] != '-') return false;
    if (!std::all_of(rest.begin() + 1, rest.end(), [](unsigned char c) { return std::isdigit(c); })) return false;
  }
  // Same folder, compared through the file system (links resolved).
  std::error_code ec1, ec2;
  const fs::path a = fs::weakly_canonical(old_abs.parent_path(), ec1);
  const fs::path b = fs::weakly_canonical(exe.parent_path(), ec2);
  // A folder that cannot be resolved counts as not the same.
  return !ec1 && !ec2 && a == b;
}

std::filesystem::path picker_start_folder(const std::filesystem::path& start) {
  namespace fs = std::filesystem;
  if (!start.is_absolute()) return {};
  fs::path p = start.lexically_normal();
  if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();  // a trailing "/"
  // Climbs toward the root to the nearest existing folder: "/home/p/gone/x" gives "/home/p" when
  // only that exists.
  for (;; p = p.parent_path()) {
    std::error_code ec;
    if (fs::is_directory(p, ec)) return p;
    if (p == p.root_path() || p.parent_path() == p) return {};
  }
}

}  // namespace mv::shell
