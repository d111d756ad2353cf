#pragma once
// Internal pieces of the bridge that do not need GTK: the injected script
// and the checks on a request before it reaches a command.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mv/base/expected.h"
#include "mv/base/json.h"
#include "mv/webhost/app.h"

namespace mv::webhost {

// Name of the script message handler the bridge posts to.
inline constexpr std::string_view kMessageHandler = "mvhost";

std::string bridge_script(const std::string& entry_name);

// A request as it arrives: each field absent when the message lacked it or
// had it with another type.
struct RawRequest {
  bool is_object = false;
  std::optional<double> id;
  std::optional<std::string> cmd;
  std::optional<std::string> args;  // JSON text
  std::size_t args_size = 0;        // length of args even when not read
};

struct Request {
  std::uint64_t id;
  std::string cmd;
  Json args;
};

// Check a raw request. The error carries the id to answer when the message
// had a usable one.
struct RequestError {
  std::optional<std::uint64_t> id;
  std::string message;
};
Expected<Request> check_request(const RawRequest& raw, RequestError* error);

// Script that settles request `id` in the page.
std::string settle_script(const std::string& entry, std::uint64_t id, const Expected<Json>& result);
std::string deliver_script(const std::string& entry, std::string_view event, const Json& payload);
std::string refused_script(const std::string& entry, std::string_view reason);

// JSON text safe to paste into a script (ASCII only; invalid UTF-8 replaced).
std::string script_json(const Json& value);

}  // namespace mv::webhost
