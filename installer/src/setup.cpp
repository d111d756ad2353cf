/*
 * Two helpers the setup commands share: a metadata probe that follows links and reports whether
 * any error occurred, and the running program's path, taken from the environment first, else from
 * /proc/self/exe.
 */
#include "setup.h"

#include <system_error>

#include "mv/platform/fs.h"

namespace mv::setup {

bool metadata_readable(const std::filesystem::path& p) {
  std::error_code ec;
  (void)std::filesystem::status(p, ec);
  return !ec;
}

std::optional<std::filesystem::path> self_exe_path(const SetupEnv& env, std::string* error) {
  if (!env.self_exe.empty()) return env.self_exe;
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    if (error) *error = platform::os_error_text(ec);
    return std::nullopt;
  }
  return self;
}

}  // namespace mv::setup
