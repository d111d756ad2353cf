/*
 * Works out per-user folders by XDG conventions. Environment variables win when they hold absolute
 * paths; otherwise the folder falls back under the home folder, taken from HOME or the password
 * database. Each function returns an empty path when nothing usable is found. runtime_dir creates
 * a private folder under the temp folder when XDG_RUNTIME_DIR is unset.
 */
#include "mv/platform/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace mv::platform {
namespace fs = std::filesystem;
namespace {

// An absolute path from the environment, else empty.
fs::path absolute_env(const char* name) {
  const char* v = std::getenv(name);
  // A relative value is ignored, so it can never resolve against the working folder.
  if (v == nullptr || v[0] != '/') return {};
  return fs::path(v);
}

fs::path under_home(const char* rel) {
  fs::path home = home_dir();
  return home.empty() ? fs::path() : home / rel;
}

// The value of `key` in an XDG user-dirs file: KEY="$HOME/Folder" or
// KEY="/absolute". Empty when absent or malformed.
fs::path user_dir_entry(const fs::path& file, const std::string& key) {
  std::ifstream in(file);
  std::string line;
  fs::path found;
  // Each matching line overwrites found, so the last valid entry in the file wins.
  while (std::getline(in, line)) {
    std::size_t i = line.find_first_not_of(" \t");
    // A line such as "XDG_DESKTOP_DIR_X=..." passes this prefix test but fails the '=' check next.
    if (i == std::string::npos || line[i] == '#' || line.compare(i, key.size(), key) != 0) continue;
    i += key.size();
    if (i >= line.size() || line[i] != '=') continue;
    std::string value = line.substr(i + 1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r')) value.pop_back();
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
    value = value.substr(1, value.size() - 2);
    std::string unescaped;
    for (std::size_t k = 0; k < value.size(); ++k) {
      // A backslash keeps the next character as it is, so \" gives a quote; a lone trailing
      // backslash is kept.
      if (value[k] == '\\' && k + 1 < value.size()) ++k;
      unescaped += value[k];
    }
    // "$HOME/Desktop" becomes home/"Desktop"; "$HOMEX" fails here and, not starting with '/', is
    // ignored.
    if (unescaped.rfind("$HOME", 0) == 0 && (unescaped.size() == 5 || unescaped[5] == '/')) {
      fs::path home = home_dir();
      if (home.empty()) continue;
      std::string rest = unescaped.substr(5);
      while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
      found = rest.empty() ? home : home / rest;
    } else if (!unescaped.empty() && unescaped.front() == '/') {
      found = fs::path(unescaped);
    }
  }
  return found;
}

}  // namespace

fs::path home_dir() {
  if (const char* h = std::getenv("HOME"); h != nullptr && h[0] == '/') return fs::path(h);
  // If the entry does not fit in this buffer, getpwuid_r fails with ERANGE and the result is
  // empty.
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* result = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result != nullptr &&
      result->pw_dir != nullptr && result->pw_dir[0] == '/') {
    return fs::path(result->pw_dir);
  }
  return {};
}

fs::path data_home() {
  fs::path p = absolute_env("XDG_DATA_HOME");
  return p.empty() ? under_home(".local/share") : p;
}

fs::path config_home() {
  fs::path p = absolute_env("XDG_CONFIG_HOME");
  return p.empty() ? under_home(".config") : p;
}

fs::path desktop_dir() {
  fs::path config = config_home();
  if (!config.empty()) {
    fs::path p = user_dir_entry(config / "user-dirs.dirs", "XDG_DESKTOP_DIR");
    if (!p.empty()) return p;
  }
  return under_home("Desktop");
}

fs::path applications_dir() {
  fs::path data = data_home();
  return data.empty() ? fs::path() : data / "applications";
}

fs::path runtime_dir() {
  fs::path p = absolute_env("XDG_RUNTIME_DIR");
  if (!p.empty()) return p;
  const uid_t uid = getuid();
  fs::path dir = temp_dir() / ("morvanta-runtime-" + std::to_string(uid));
  // EEXIST is tolerated here; the lstat checks below decide whether the existing name is usable.
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {};
  // Someone else may have made the name first: use it only if it is our
  // own real folder that nobody else can enter.
  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid) return {};
  // A folder we own that is open to group or others is tightened to 0700.
  if ((st.st_mode & 0077) != 0 && chmod(dir.c_str(), 0700) != 0) return {};
  return dir;
}

fs::path temp_dir() {
  if (const char* t = std::getenv("TMPDIR"); t != nullptr && t[0] == '/') return fs::path(t);
  return fs::path("/tmp");
}

fs::path current_exe() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : p;
}

}  // namespace mv::platform
