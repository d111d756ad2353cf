/*
 * ScopedEnv records each variable's value the first time it is changed and restores every recorded
 * one when destroyed. TempHome makes a randomly named folder in the system temporary directory,
 * points HOME at its home subfolder, and clears three XDG variables through env. Its destructor
 * body removes the tree before env restores the variables.
 */
#pragma once
// A private temporary folder per test, with HOME and the XDG variables
// pointed into it; everything is put back when the test ends.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>

namespace mv::test {

class ScopedEnv {
 public:
  ~ScopedEnv() {
    // A variable that was absent before is removed again rather than set to an empty value.
    for (auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  void set(const std::string& name, const std::string& value) {
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void unset(const std::string& name) {
    remember(name);
    ::unsetenv(name.c_str());
  }

 private:
  void remember(const std::string& name) {
    // Only the first value is kept. After two calls to set, the destructor restores the value from
    // before the first one.
    if (saved_.count(name)) return;
    const char* v = ::getenv(name.c_str());
    saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

class TempHome {
 public:
  TempHome() {
    // Two random numbers in the name make a clash between runs going at once unlikely.
    std::random_device rd;
    root_ = std::filesystem::temp_directory_path() /
            ("mv-test-" + std::to_string(rd()) + "-" + std::to_string(rd()));
    std::filesystem::create_directories(root_ / "home");
    env.set("HOME", (root_ / "home").string());
    env.unset("XDG_DATA_HOME");
    env.unset("XDG_CONFIG_HOME");
    env.unset("XDG_RUNTIME_DIR");
  }
  ~TempHome() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(root_, ignored);
  }
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path home() const { return root_ / "home"; }

  ScopedEnv env;

 private:
  std::filesystem::path root_;
};

inline void write_text(const std::filesystem::path& p, const std::string& text) {
  // Missing parent folders are created. An existing file is truncated, and binary mode writes the
  // text byte for byte.
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  // Reads the whole file; a file that cannot be opened reads as an empty string.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace mv::test
