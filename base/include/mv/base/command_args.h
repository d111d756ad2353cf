#pragma once
// Reading a command's JSON arguments by key, with the host bridge's own
// wording for the three ways a call can go wrong before its body runs.
// Shared by the launcher's dispatcher, the setup program's dispatcher and the
// web-view host.
#include <cstdint>
#include <string>
#include <string_view>

#include "mv/base/expected.h"
#include "mv/base/json.h"

namespace mv {

// "Command {name} not found"
std::string command_not_found_text(std::string_view name);
// "command {name} missing required key {key}"
std::string missing_key_text(std::string_view name, std::string_view key);
// "invalid args `{key}` for command `{name}`: {reason}"
std::string invalid_arg_text(std::string_view name, std::string_view key, std::string_view reason);

// "invalid type: string \"x\", expected a string" for a value that does not
// have the wanted kind; `expected` is the description of what was wanted.
std::string invalid_type_text(const Json& found, std::string_view expected);

// One command's arguments. Arguments that are not a JSON object count as
// having no keys. The accessors return the value or the framework's text.
class CommandArgs {
 public:
  CommandArgs(std::string_view command, const Json& args) : command_(command), args_(args) {}

  Expected<std::string> string(std::string_view key) const;
  Expected<bool> boolean(std::string_view key) const;
  Expected<std::uint64_t> unsigned_integer(std::string_view key) const;
  // Any JSON value, null included; only a missing key fails.
  Expected<Json> any(std::string_view key) const;

  std::string_view command() const { return command_; }

 private:
  const Json* find(std::string_view key) const;
  Error missing(std::string_view key) const;
  Error invalid(std::string_view key, const Json& found, std::string_view expected) const;

  std::string_view command_;
  const Json& args_;
};

}  // namespace mv
