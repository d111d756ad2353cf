/*
 * Gives one test a private HOME inside a fresh folder made by mkdtemp, and undoes everything when
 * it is destroyed. The constructor builds the usual folders, then points HOME, the XDG data,
 * config, cache and runtime variables and TMPDIR into them through set, which records each
 * variable's earlier value or absence first. The destructor puts the recorded values back and then
 * deletes the whole root. snapshot lets a test compare what lies under HOME before and after a
 * step.
 */
#pragma once
// A private HOME for one test: HOME, XDG_* and TMPDIR all point inside a
// fresh temporary folder, removed again at the end.
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace mv::setup::testing {

class TempHome {
 public:
  TempHome() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "mv-setup-home-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX inside the buffer itself, so root_ is read from tmpl
    // only after it succeeds.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    root_ = tmpl;
    home_ = root_ / "home";
    for (const char* sub : {".local/share/applications", ".config/autostart", "Desktop", "tmp", "run"})
      std::filesystem::create_directories(home_ / sub);
    // owner_all is mode 0700, the only mode the XDG base directory rules allow for
    // XDG_RUNTIME_DIR.
    std::filesystem::permissions(home_ / "run", std::filesystem::perms::owner_all);
    set("HOME", home_);
    set("XDG_DATA_HOME", home_ / ".local/share");
    set("XDG_CONFIG_HOME", home_ / ".config");
    set("XDG_CACHE_HOME", home_ / ".cache");
    set("XDG_RUNTIME_DIR", home_ / "run");
    set("TMPDIR", home_ / "tmp");
  }
  ~TempHome() {
    // Only variables that set touched are in saved_, so the rest of the environment is left alone.
    for (const auto& [name, value] : saved_) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(root_, ec);
  }
  // A copy would restore the environment and delete the folder a second time.
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& home() const { return home_; }
  // A folder beside HOME for things that are not the player's.
  std::filesystem::path outside() const { return root_; }
  std::filesystem::path data() const { return home_ / ".local/share"; }
  std::filesystem::path config() const { return home_ / ".config"; }

  // Every path under HOME (relative, folders marked with a trailing "/").
  std::set<std::string> snapshot() const {
    std::set<std::string> out;
    for (auto it = std::filesystem::recursive_directory_iterator(home_);
         it != std::filesystem::recursive_directory_iterator(); ++it) {
      auto rel = it->path().lexically_relative(home_).string();
      // is_directory follows links, so a link to a folder is kept without the trailing "/" and is
      // not descended into.
      if (it->is_directory() && !it->is_symlink()) rel += "/";
      out.insert(rel);
    }
    return out;
  }

 private:
  void set(const std::string& name, const std::filesystem::path& value) {
    const char* old = std::getenv(name.c_str());
    // Only the first value is kept, so setting one name twice still restores what the process had
    // before.
    if (!saved_.count(name)) saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    setenv(name.c_str(), value.c_str(), 1);
  }

  std::filesystem::path root_, home_;
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace mv::setup::testing
