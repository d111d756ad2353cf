#pragma once
// Semantic versions (MAJOR.MINOR.PATCH[-pre][+build]) and their order.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mv {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers
  std::vector<std::string> build;  // build metadata identifiers
};

// Strict: numbers without leading zeros that fit in 64 bits, identifiers of
// [0-9A-Za-z-], numeric pre-release identifiers without leading zeros;
// nothing else (no "v", no white space, no missing parts).
std::optional<SemVer> parse_semver(std::string_view text);

// <0, 0, >0. Precedence as usual for the numbers and the pre-release; when
// those are equal the build metadata decides too (none ranks lowest), so
// "0.3.5+1" counts as newer than "0.3.5".
int compare_semver(const SemVer& a, const SemVer& b);

// True when both parse and `offered` ranks above `current`.
bool is_newer_version(std::string_view offered, std::string_view current);

}  // namespace mv
