#pragma once
// Reading a record with a declared field order from a JSON value: an object
// (fields by exact name, unknown members skipped) or an array (fields in
// declared order). Shared by the settings, manifest and index readers.
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "mv/base/expected.h"
#include "mv/base/json.h"

namespace mv::detail {

struct Field {
  std::string_view name;
  bool required;
  std::function<Status(const Json&)> read;
};

enum class ArrayLength {
  at_most,  // missing trailing elements keep their defaults
  exactly,  // every field must be given
};

// `what` names the record in messages ("the settings record"). Errors are
// the reader's messages: "invalid type: ..., expected {what}", "missing
// field `x`", "invalid length N, expected fewer elements in array" (at_most)
// or "invalid length N, expected {what} with K elements" (exactly).
inline Status read_record(const Json& value, std::string_view what, const std::vector<Field>& fields,
                          ArrayLength length) {
  if (value.is_array()) {
    const std::size_t n = value.size();
    if (length == ArrayLength::exactly && n != fields.size()) {
      return err("invalid length " + std::to_string(n) + ", expected " + std::string(what) + " with " +
                 std::to_string(fields.size()) + " elements");
    }
    if (n > fields.size()) return err("invalid length " + std::to_string(n) + ", expected fewer elements in array");
    for (std::size_t i = 0; i < n; ++i) {
      if (Status s = fields[i].read(value[i]); !s) return s;
    }
    return {};
  }
  if (!value.is_object()) return json::type_error(value, what);
  // Present members first, as a reader going through the document would;
  // then the first missing required field in declared order.
  for (const Field& f : fields) {
    if (auto it = value.find(f.name); it != value.end()) {
      if (Status s = f.read(*it); !s) return s;
    }
  }
  for (const Field& f : fields) {
    if (f.required && !value.contains(f.name)) return err("missing field `" + std::string(f.name) + "`");
  }
  return {};
}

// A field reader that stores the result of a typed read into `out`.
template <class T, class Read>
std::function<Status(const Json&)> into(T& out, Read read) {
  return [&out, read](const Json& v) -> Status {
    auto r = read(v);
    if (!r) return err(r.error());
    out = std::move(*r);
    return {};
  };
}

// A JSON object whose member values are all read by `read` (a later member
// with the same key wins).
template <class T, class Read>
Expected<std::unordered_map<std::string, T>> read_map(const Json& v, Read read) {
  if (!v.is_object()) return json::type_error(v, "a map");
  std::unordered_map<std::string, T> out;
  out.reserve(v.size());
  for (const auto& [key, item] : v.items()) {
    auto r = read(item);
    if (!r) return Error{r.error()};
    out.insert_or_assign(key, std::move(*r));
  }
  return out;
}

// A JSON array whose elements are all read by `read`.
template <class T, class Read>
Expected<std::vector<T>> read_list(const Json& v, Read read) {
  if (!v.is_array()) return json::type_error(v, "a list");
  std::vector<T> out;
  out.reserve(v.size());
  for (const auto& item : v) {
    auto r = read(item);
    if (!r) return Error{r.error()};
    out.push_back(std::move(*r));
  }
  return out;
}

template <class Names>
bool is_one_of(std::string_view key, const Names& names) {
  for (auto n : names) {
    if (n == key) return true;
  }
  return false;
}

}  // namespace mv::detail
