// Checks on a bridge request before it reaches a command, and the scripts
// that answer the page. Nothing a page sends may crash the host: every
// failure here becomes an error reply (or, without a usable id, a console
// message in the page).
#include <cmath>

#include "bridge.h"

namespace mv::webhost {
namespace {

// Command names must be 1 to 256 bytes long.
constexpr std::size_t kMaxCommandName = 256;
constexpr std::size_t kMaxDepth = 128;
// The largest integer a JavaScript number holds exactly, so any id the page counts up to converts
// to `uint64_t` without loss.
constexpr double kMaxId = 9007199254740991.0;  // 2^53 - 1

// Deepest nesting of arrays and objects outside strings.
std::size_t nesting(std::string_view text) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  // Brackets inside string literals are skipped, and so is a quote escaped with a backslash. For
  // example, `{"a":[1,"]"]}` gives 2.
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '[' || c == '{') deepest = std::max(deepest, ++depth);
    else if ((c == ']' || c == '}') && depth > 0) --depth;
  }
  return deepest;
}

}  // namespace

Expected<Request> check_request(const RawRequest& raw, RequestError* error) {
  auto fail = [&](std::optional<std::uint64_t> id, std::string message) -> Expected<Request> {
    if (error) *error = RequestError{id, message};
    return err(std::move(message));
  };
  if (!raw.is_object) return fail(std::nullopt, "malformed request: not an object");
  // The id must be an integer from 1 to 2^53 - 1. NaN, 0, 1.5 and 2^53 all fail here, and since no
  // id can be answered, the error carries none.
  if (!raw.id || !std::isfinite(*raw.id) || *raw.id < 1 || *raw.id > kMaxId || std::floor(*raw.id) != *raw.id) {
    return fail(std::nullopt, "malformed request: no valid id");
  }
  const auto id = static_cast<std::uint64_t>(*raw.id);
  if (!raw.cmd) return fail(id, "malformed request: the command name must be a string");
  if (raw.cmd->empty() || raw.cmd->size() > kMaxCommandName) {
    return fail(id, "malformed request: bad command name");
  }
  // Size is checked before the text is required, so oversized arguments that were never read still
  // get "request too large".
  if (raw.args_size > kMaxRequestBytes) return fail(id, "request too large");
  if (!raw.args) return fail(id, "malformed request: the arguments must be JSON text");
  // Nesting is measured on the raw text, so input deeper than 128 levels is refused before
  // `Json::parse` sees it.
  if (nesting(*raw.args) > kMaxDepth) return fail(id, "malformed request: arguments nested too deeply");
  // With no callback and exceptions off, a parse failure yields a discarded value instead of
  // throwing.
  Json args = Json::parse(*raw.args, nullptr, false);
  if (args.is_discarded()) return fail(id, "malformed request: the arguments are not JSON");
  if (!args.is_object()) return fail(id, "malformed request: the arguments of " + *raw.cmd + " must be a JSON object");
  return Request{id, *raw.cmd, std::move(args)};
}

std::string script_json(const Json& value) {
  return value.dump(-1, ' ', true, Json::error_handler_t::replace);
}

std::string settle_script(const std::string& entry, std::uint64_t id, const Expected<Json>& result) {
  // For example, id 7 failing with "boom" under entry `E` gives
  // `window.E.settle(7,false,"boom");`.
  return "window." + entry + ".settle(" + std::to_string(id) + "," + (result.ok() ? "true," : "false,") +
         script_json(result.ok() ? result.value() : Json(result.error())) + ");";
}

std::string deliver_script(const std::string& entry, std::string_view event, const Json& payload) {
  return "window." + entry + ".deliver(" + script_json(Json(std::string(event))) + "," + script_json(payload) + ");";
}

std::string refused_script(const std::string& entry, std::string_view reason) {
  return "window." + entry + ".refused(" + script_json(Json(std::string(reason))) + ");";
}

}  // namespace mv::webhost
