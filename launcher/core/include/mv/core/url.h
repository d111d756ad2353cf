#pragma once
// Which server the launcher talks to and which URLs it may fetch at all.
#include <optional>
#include <string>
#include <string_view>

#include "mv/base/expected.h"

namespace mv {

// The maker's catalog server, used when MVLR_SERVER is absent or refused.
inline constexpr std::string_view kDefaultServer = "https://api.morvanta.games";

// The parts of an absolute http(s) URL. `host` keeps IPv6 brackets
// ("[::1]"); `port` is empty when the URL names none; `rest` is everything
// from the first "/", "?" or "#" after the authority on.
struct UrlParts {
  std::string scheme;  // lower-cased
  bool has_userinfo = false;
  std::string host;
  std::string port;
  std::string rest;
};

// Splits an absolute URL of the form scheme://authority[rest]; nullopt when
// it has no "://", an empty host, or a port that is not all digits.
std::optional<UrlParts> parse_url(std::string_view url);

// https to any host; plain http only to exactly localhost, 127.0.0.1 or
// [::1] (any port), never with a user name or password in the URL.
bool is_allowed_url(std::string_view url);

// The base URL for a given MVLR_SERVER value (nullopt: variable absent):
// trailing "/" removed, the default server when the result is refused.
std::string base_url_from(std::optional<std::string_view> env_value);

// Computed once per process from MVLR_SERVER; no trailing "/".
const std::string& server_base_url();

// An absolute http:// or https:// URL stays as it is; anything else is a
// server path joined to `base` with one "/". Refused results give
// "refusing insecure url <url>".
Expected<std::string> resolve_url(std::string_view url_or_path, std::string_view base);
Expected<std::string> resolve_url(std::string_view url_or_path);

}  // namespace mv
