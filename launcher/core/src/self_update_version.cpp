/*
 * Parses version strings of the form major.minor.patch with an optional "-" pre-release list and
 * "+" build list, and orders two of them. parse_semver cuts the build part at the first '+', then
 * the pre-release part at the first '-' of what is left, then reads three dot-separated numbers;
 * any bad piece fails the whole parse. compare_semver ranks by the three numbers, then puts a
 * release above its pre-releases, then compares the pre-release lists, then the build lists.
 * is_newer_version is true only when both strings parse and the offered one ranks strictly higher.
 */
#include "mv/core/version_compare.h"

#include <algorithm>

namespace mv {
namespace {

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_ident_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

std::optional<std::uint64_t> parse_number(std::string_view s) {
  // "0" passes, "01" and "" fail.
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // v * 10 + d stays within range exactly when v <= (UINT64_MAX - d) / 10, so
    // "18446744073709551616" fails on its last digit instead of wrapping.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::optional<std::vector<std::string>> parse_identifiers(std::string_view s, bool numeric_no_leading_zero) {
  std::vector<std::string> out;
  while (true) {
    const auto dot = s.find('.');
    const std::string_view id = s.substr(0, dot);
    // An empty identifier, as in "alpha..1" or a trailing dot, fails the whole list.
    if (id.empty() || !std::all_of(id.begin(), id.end(), is_ident_char)) return std::nullopt;
    // Only pre-release lists reject "01"; build lists keep it, and "0" or "0a" pass either way.
    if (numeric_no_leading_zero && is_digits(id) && id.size() > 1 && id[0] == '0') return std::nullopt;
    out.emplace_back(id);
    if (dot == std::string_view::npos) return out;
    s.remove_prefix(dot + 1);
  }
}

int cmp(std::uint64_t a, std::uint64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

int cmp_text(std::string_view a, std::string_view b) {
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// All-digit identifiers by value (leading zeros disregarded), ties by length.
int cmp_digits(std::string_view a, std::string_view b) {
  const auto strip = [](std::string_view s) {
    const auto nz = s.find_first_not_of('0');
    // An all-zero identifier strips to empty, so "0" and "00" tie on value and fall to the length
    // test.
    return nz == std::string_view::npos ? std::string_view{} : s.substr(nz);
  };
  const auto sa = strip(a), sb = strip(b);
  if (sa.size() != sb.size()) return sa.size() < sb.size() ? -1 : 1;
  if (int c = cmp_text(sa, sb)) return c;
  // Example: "007" against "7" strips to "7" both times, then ranks "007" higher for its greater
  // length.
  return cmp(a.size(), b.size());
}

int cmp_identifier_lists(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const bool da = is_digits(a[i]), db = is_digits(b[i]);
    int c;
    if (da && db)
      c = cmp_digits(a[i], b[i]);
    else if (da != db)
      c = da ? -1 : 1;
    else
      c = cmp_text(a[i], b[i]);
    if (c) return c;
  }
  // When one list is a prefix of the other the longer ranks higher: "alpha" is below "alpha.1".
  return cmp(a.size(), b.size());
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  const auto plus = text.find('+');
  if (plus != std::string_view::npos) {
    auto build = parse_identifiers(text.substr(plus + 1), false);
    if (!build) return std::nullopt;
    v.build = std::move(*build);
    text = text.substr(0, plus);
  }
  const auto dash = text.find('-');
  if (dash != std::string_view::npos) {
    auto pre = parse_identifiers(text.substr(dash + 1), true);
    if (!pre) return std::nullopt;
    v.pre = std::move(*pre);
    text = text.substr(0, dash);
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    const auto dot = i < 2 ? text.find('.') : std::string_view::npos;
    if (i < 2 && dot == std::string_view::npos) return std::nullopt;
    auto n = parse_number(text.substr(0, dot));
    if (!n) return std::nullopt;
    *parts[i] = *n;
    text = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
  }
  return v;
}

int compare_semver(const SemVer& a, const SemVer& b) {
  if (int c = cmp(a.major, b.major)) return c;
  if (int c = cmp(a.minor, b.minor)) return c;
  if (int c = cmp(a.patch, b.patch)) return c;
  // A release ranks above its pre-releases.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
  if (int c = cmp_identifier_lists(a.pre, b.pre)) return c;
  // Equal by precedence: build metadata still orders them, none lowest.
  if (a.build.empty() != b.build.empty()) return a.build.empty() ? -1 : 1;
  return cmp_identifier_lists(a.build, b.build);
}

bool is_newer_version(std::string_view offered, std::string_view current) {
  const auto a = parse_semver(offered), b = parse_semver(current);
  // A string on either side that does not parse gives false, so no update is reported.
  return a && b && compare_semver(*a, *b) > 0;
}

}  // namespace mv
