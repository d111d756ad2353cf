#pragma once
// A Windows shell-link (.lnk) writer: builds the bytes of a link to an
// executable, with no I/O. The Windows back-end writes them to disk; on
// Linux the shortcuts are .desktop entries and this is kept for it.
#include <cstdint>
#include <string>
#include <vector>

#include "mv/base/expected.h"

namespace mv::setup {

struct LnkTarget {
  // The target as a Windows path text (UTF-8), e.g. D:\Apps\X\Launcher.exe.
  std::string path;
  // The file name of the target's canonical path (RELATIVE_PATH is "./" + it).
  std::string canonical_name;
  // The target's size in bytes (only the low 32 bits are stored).
  std::uint64_t size = 0;
};

inline constexpr const char* kLnkDescription = "Install, update and play Morvanta games";

// The link's bytes, or an error text when the target has no drive letter
// (the item list starts at a drive) or a component cannot be encoded.
Expected<std::vector<std::uint8_t>> build_lnk(const LnkTarget& target);

}  // namespace mv::setup
