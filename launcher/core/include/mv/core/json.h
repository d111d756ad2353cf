#pragma once
// Strict JSON reading and exact JSON writing for the launcher's files,
// command replies and events. Values are nlohmann::json (object members in
// ascending byte order of their keys); records with a declared member order
// (settings, index) are written by their own writers on top of the
// primitives here.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "mv/core/expected.h"

namespace mv {

using Json = nlohmann::json;

namespace json {

struct ParseOptions {
  // Reject an object that names one key twice ("duplicate field `x`" is the
  // typed readers' text; untyped documents say "duplicate key").
  bool reject_duplicate_keys = false;
  std::size_t max_depth = 128;
};

// Parse a whole document. No byte-order mark; only space, tab, LF and CR
// around the value. Error texts end with " at line L column C".
Expected<Json> parse(std::string_view text, const ParseOptions& options = {});

// Append the JSON form of a string (quotes included) with the launcher's
// escaping rules.
void write_string(std::string& out, std::string_view s);

// Append a 64-bit float: shortest text that reads back to the same value,
// plain for 1e-5 <= |v| < 1e16 (".0" on integral values), exponent form
// with explicit sign otherwise ("1e+16", "1.5e-7"); non-finite as null.
void write_double(std::string& out, double v);

// Whole values. Pretty: two spaces per level, "[]" / "{}" for empty ones,
// no trailing newline.
std::string dump_compact(const Json& value);
std::string dump_pretty(const Json& value);

// "invalid type: string \"x\", expected a boolean" style descriptions of a
// found value, for typed readers.
std::string describe_found(const Json& value);

}  // namespace json
}  // namespace mv
