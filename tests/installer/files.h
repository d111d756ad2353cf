#pragma once
// Whole-file reads and writes for the setup tests.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace mv::setup::testing {

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void spit(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

}  // namespace mv::setup::testing
