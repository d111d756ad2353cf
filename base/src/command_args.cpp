/*
 * Builds the host bridge's error texts and serves CommandArgs' typed lookups. Each accessor finds
 * the key in the argument object and fails with the missing-key text if it is absent. Otherwise it
 * checks the value's kind, and a mismatch becomes an invalid-args text whose reason is the
 * invalid-type text built from describe_found.
 */
#include "mv/base/command_args.h"

namespace mv {

std::string command_not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

std::string missing_key_text(std::string_view name, std::string_view key) {
  return "command " + std::string(name) + " missing required key " + std::string(key);
}

std::string invalid_arg_text(std::string_view name, std::string_view key, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(name) + "`: " +
         std::string(reason);
}

std::string invalid_type_text(const Json& found, std::string_view expected) {
  return "invalid type: " + json::describe_found(found) + ", expected " + std::string(expected);
}

// Arguments that are not an object (null, an array, a scalar) have no keys, so every lookup on
// them ends as a missing key rather than as a type error.
const Json* CommandArgs::find(std::string_view key) const {
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(key);
  return it == args_.end() ? nullptr : &*it;
}

Error CommandArgs::missing(std::string_view key) const { return err(missing_key_text(command_, key)); }

Error CommandArgs::invalid(std::string_view key, const Json& found, std::string_view expected) const {
  return err(invalid_arg_text(command_, key, invalid_type_text(found, expected)));
}

Expected<std::string> CommandArgs::string(std::string_view key) const {
  const Json* v = find(key);
  if (!v) return missing(key);
  if (!v->is_string()) return invalid(key, *v, "a string");
  return v->get<std::string>();
}

Expected<bool> CommandArgs::boolean(std::string_view key) const {
  const Json* v = find(key);
  if (!v) return missing(key);
  if (!v->is_boolean()) return invalid(key, *v, "a boolean");
  return v->get<bool>();
}

Expected<std::uint64_t> CommandArgs::unsigned_integer(std::string_view key) const {
  const Json* v = find(key);
  if (!v) return missing(key);
  // A non-negative integer can be held either as unsigned or as signed, so both kinds are
  // accepted.
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v->get<std::int64_t>());
  // A negative integer is a value error, not a type error: -1 under key k of command c gives
  // "invalid args `k` for command `c`: invalid value: integer `-1`, expected an unsigned integer".
  // Floats and other kinds fall through to the type error below.
  if (v->is_number_integer()) {
    return err(invalid_arg_text(command_, key,
                                "invalid value: " + json::describe_found(*v) + ", expected an unsigned integer"));
  }
  return invalid(key, *v, "an unsigned integer");
}

Expected<Json> CommandArgs::any(std::string_view key) const {
  const Json* v = find(key);
  if (!v) return missing(key);
  return *v;
}

}  // namespace mv
