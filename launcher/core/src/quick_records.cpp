// simdjson reads a 3 MB manifest or index in a few milliseconds, where
// building the strict reader's value takes tens; this file is the only user.
#include "quick_records.h"

#include <simdjson.h>

#include <cstdint>
#include <string>
#include <vector>

namespace mv::detail {
namespace {

using simdjson::dom::element;

// The strict reader's nesting limit.
constexpr std::size_t kMaxDepth = 128;

// Bytes the quick reader leaves to the strict one: control characters
// (the strict reader names them with a position), \u escapes (surrogate
// rules are the strict reader's) and a byte-order mark.
bool plain_text(std::string_view text) {
  if (text.empty() || static_cast<unsigned char>(text[0]) == 0xEF) return false;
  bool backslash = false;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
    if (backslash && c == 'u') return false;
    backslash = !backslash && c == '\\';
  }
  return true;
}

// The root object of `text`, held by `parser`.
std::optional<simdjson::dom::object> parse_root(simdjson::dom::parser& parser, std::string_view text) {
  if (!plain_text(text)) return std::nullopt;
  if (parser.allocate(text.size(), kMaxDepth) != simdjson::SUCCESS) return std::nullopt;
  simdjson::dom::object root;
  if (parser.parse(text.data(), text.size()).get_object().get(root) != simdjson::SUCCESS) return std::nullopt;
  return root;
}

bool read(element e, std::string& out) {
  std::string_view s;
  if (e.get_string().get(s) != simdjson::SUCCESS) return false;
  out.assign(s);
  return true;
}

bool read(element e, std::uint64_t& out) {
  // Non-negative integers only, whichever way simdjson stored them; a
  // float (even 1.0) or -0 is the strict reader's business.
  if (!e.is_int64() && !e.is_uint64()) return false;
  return e.get_uint64().get(out) == simdjson::SUCCESS;
}

bool read(element e, bool& out) { return e.get_bool().get(out) == simdjson::SUCCESS; }

bool read(element e, std::vector<std::string>& out) {
  simdjson::dom::array items;
  if (e.get_array().get(items) != simdjson::SUCCESS) return false;
  out.clear();
  for (element item : items) {
    if (!read(item, out.emplace_back())) return false;
  }
  return true;
}

bool read(element e, std::vector<MFile>& out);
bool read(element e, std::unordered_map<std::string, IdxFile>& out);

// Reads `e` into the k-th of `fields`.
template <class... Fields>
bool read_nth(std::size_t k, element e, Fields&... fields) {
  std::size_t i = 0;
  bool ok = false;
  ((i++ == k ? (ok = read(e, fields), 0) : 0), ...);
  return ok;
}

// Reads the members of `object` named in `names` into the matching
// `fields`; others are skipped. False for a known member given twice or of
// another type; `seen` gets bit k for names[k] found.
template <std::size_t N, class... Fields>
bool read_members(simdjson::dom::object object, const std::string_view (&names)[N], unsigned& seen,
                  Fields&... fields) {
  static_assert(sizeof...(Fields) == N);
  seen = 0;
  for (auto member : object) {
    std::size_t k = 0;
    while (k < N && member.key != names[k]) ++k;
    if (k == N) continue;
    if (seen & (1u << k)) return false;
    seen |= 1u << k;
    if (!read_nth(k, member.value, fields...)) return false;
  }
  return true;
}

constexpr std::string_view kFileNames[] = {"path", "size", "sha256", "exec"};
constexpr std::string_view kManifestNames[] = {"version", "exe", "args", "blobs", "keep", "files"};
constexpr std::string_view kEntryNames[] = {"size", "sha256", "mtime"};
constexpr std::string_view kIndexNames[] = {"version", "channel", "files"};

bool read(element e, std::vector<MFile>& out) {
  simdjson::dom::array items;
  if (e.get_array().get(items) != simdjson::SUCCESS) return false;
  out.clear();
  out.reserve(items.size());
  for (element item : items) {
    simdjson::dom::object object;
    if (item.get_object().get(object) != simdjson::SUCCESS) return false;
    MFile& f = out.emplace_back();
    unsigned seen = 0;
    constexpr unsigned kRequired = 0b0111;  // path, size, sha256; exec may be absent
    if (!read_members(object, kFileNames, seen, f.path, f.size, f.sha256, f.exec) || (seen & kRequired) != kRequired) {
      return false;
    }
  }
  return true;
}

bool read(element e, std::unordered_map<std::string, IdxFile>& out) {
  simdjson::dom::object entries;
  if (e.get_object().get(entries) != simdjson::SUCCESS) return false;
  out.clear();
  out.reserve(entries.size());
  for (auto member : entries) {
    simdjson::dom::object object;
    if (member.value.get_object().get(object) != simdjson::SUCCESS) return false;
    IdxFile entry;
    unsigned seen = 0;
    if (!read_members(object, kEntryNames, seen, entry.size, entry.sha256, entry.mtime)) return false;
    // A path given twice keeps the later entry there.
    if (!out.emplace(std::string(member.key), std::move(entry)).second) return false;
  }
  return true;
}

}  // namespace

std::optional<Manifest> quick_manifest(std::string_view text) {
  simdjson::dom::parser parser;
  auto root = parse_root(parser, text);
  if (!root) return std::nullopt;
  Manifest m;
  unsigned seen = 0;
  if (!read_members(*root, kManifestNames, seen, m.version, m.exe, m.args, m.blobs, m.keep, m.files)) {
    return std::nullopt;
  }
  constexpr unsigned kRequired = 0b101001;  // version, blobs, files
  if ((seen & kRequired) != kRequired) return std::nullopt;
  return m;
}

std::optional<Index> quick_index(std::string_view text) {
  simdjson::dom::parser parser;
  auto root = parse_root(parser, text);
  if (!root) return std::nullopt;
  Index index;
  unsigned seen = 0;
  if (!read_members(*root, kIndexNames, seen, index.version, index.channel, index.files)) return std::nullopt;
  return index;
}

}  // namespace mv::detail
