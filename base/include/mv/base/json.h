#pragma once
// Strict JSON reading and exact JSON writing for the launcher's files,
// command replies and events. Values are nlohmann::json (object members in
// ascending byte order of their keys); records with a declared member order
// (settings, index) are written by their own writers on top of the
// primitives here.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "mv/base/expected.h"

namespace mv {

using Json = nlohmann::json;

namespace json {

// One step on the way from the root to a value: a member of an object, by
// its key, or an element of an array, by its position. The two never
// compare equal, whatever the key is ("[5]" is a key like any other).
struct PathStep {
  std::string key;                      // a member
  std::optional<std::size_t> position;  // an element

  static PathStep member(std::string k) { return {std::move(k), std::nullopt}; }
  static PathStep element(std::size_t n) { return {{}, n}; }
  bool is_member(std::string_view k) const { return !position && key == k; }
  bool is_element(std::size_t n) const { return position == n; }
  bool operator==(const PathStep&) const = default;
};
using Path = std::vector<PathStep>;

struct ParseOptions {
  // Reject an object that names one key twice ("duplicate key `x`").
  bool reject_duplicate_keys = false;
  // Typed readers: called when one object names `key` twice; `path` leads
  // from the root to that object. Returning true rejects the document with
  // "duplicate field `key`"; otherwise the later member wins.
  std::function<bool(const Path& path, std::string_view key)> duplicate_is_error;
  // Containers nested deeper than this are rejected ("recursion limit
  // exceeded").
  std::size_t max_depth = 128;
};

// Parse a whole document. No byte-order mark; only space, tab, LF and CR
// around the value; strings must be valid UTF-8. Syntax errors and the depth
// limit end with " at line L column C" ("expected value at line 1 column 1",
// "trailing comma at line 3 column 1"); duplicate keys name the key only.
Expected<Json> parse(std::string_view text, const ParseOptions& options = {});

// Append the JSON form of a string (quotes included): `"` and `\` escaped,
// \b \t \n \f \r, other control characters as \u00xx (lower-case hex),
// everything else (including "/" and non-ASCII) as its UTF-8 bytes.
void write_string(std::string& out, std::string_view s);

// Append a 64-bit float: shortest text that reads back to the same value,
// plain for 1e-5 <= |v| < 1e16 (".0" on integral values, "-0.0"), exponent
// form with explicit sign otherwise ("1e+16", "1.5e-7"); non-finite as null.
void write_double(std::string& out, double v);

// Append any value: compact, or pretty with two spaces per level starting
// at nesting level `indent` ("[]" / "{}" for empty ones, no trailing
// newline).
void write_compact(std::string& out, const Json& value);
void write_pretty(std::string& out, const Json& value, int indent = 0);

// Whole values.
std::string dump_compact(const Json& value);
std::string dump_pretty(const Json& value);

// Description of a found value for typed readers' messages:
// `string "x"`, "boolean `true`", "integer `-1`", "floating point `1.5`",
// "null", "sequence", "map".
std::string describe_found(const Json& value);

// "invalid type: {describe_found(found)}, expected {expected}"
Error type_error(const Json& found, std::string_view expected);

// Typed reads of one value; on a mismatch the reader's message ("invalid
// type: integer `5`, expected a string"). null is accepted by none.
Expected<std::string> read_string(const Json& v);
Expected<bool> read_bool(const Json& v);
Expected<double> read_f64(const Json& v);        // any JSON number
Expected<std::uint64_t> read_u64(const Json& v);  // integer 0..2^64-1
Expected<std::vector<std::string>> read_string_list(const Json& v);

}  // namespace json
}  // namespace mv
