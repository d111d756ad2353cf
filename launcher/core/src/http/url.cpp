// Server base URL, the URL allow-list and server path resolution.
#include <cstdlib>

#include "mv/core/url.h"

namespace mv {
namespace {

constexpr std::string_view kHttp = "http://";
constexpr std::string_view kHttps = "https://";

// substr clamps to the string's length, so a string shorter than the prefix compares unequal
// instead of throwing.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Only ASCII A–Z change; every other byte, including UTF-8 bytes, passes through as it is.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the sequence length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3 and
    // 11110xxx is 4. A continuation byte or 0xF8 and above gives 0 and fails.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    // Keeps only the payload bits of the lead byte; the continuation bytes add six bits each
    // below.
    std::uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < len; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc >> 6) != 0x2) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not Unicode.
    static constexpr std::uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    // kMin is indexed by the length, so C0 80 decodes to 0, which is below 0x80, and is rejected
    // as overlong.
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

}  // namespace

std::optional<UrlParts> parse_url(std::string_view url) {
  auto sep = url.find("://");
  // A URL with no "://" or with an empty scheme is not parsed at all.
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  UrlParts parts;
  parts.scheme = lowered(url.substr(0, sep));
  for (char c : parts.scheme) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')) return std::nullopt;
  }
  std::string_view rest = url.substr(sep + 3);
  // The authority runs up to the first '/', '?' or '#'; that character and everything after it go
  // into `rest`.
  auto end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  parts.rest = end == std::string_view::npos ? std::string() : std::string(rest.substr(end));
  // The last '@' ends the userinfo, so the host is whatever follows it; the userinfo itself is
  // only flagged.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    parts.has_userinfo = true;
    authority = authority.substr(at + 1);
  }
  std::string_view host;
  std::string_view port;
  // A bracketed IPv6 host keeps its brackets: "[::1]:8080" gives the host "[::1]" and the port
  // "8080".
  if (starts_with(authority, "[")) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else {
    // Without brackets the first colon splits host from port; "host:" gives an empty port, which
    // the digit check below accepts.
    auto colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (host.empty()) return std::nullopt;
  for (char c : port) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  parts.host = std::string(host);
  parts.port = std::string(port);
  return parts;
}

bool is_allowed_url(std::string_view url) {
  // Any https URL passes unchecked; plain http passes only to a loopback host.
  if (starts_with(url, kHttps)) return true;
  if (!starts_with(url, kHttp)) return false;
  // Control characters and spaces could make a client read the URL
  // differently from this check.
  for (char c : url) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F || c == '\\') return false;
  }
  auto parts = parse_url(url);
  if (!parts || parts->has_userinfo) return false;
  const std::string host = lowered(parts->host);
  return host == "localhost" || host == "127.0.0.1" || host == "[::1]";
}

std::string base_url_from(std::optional<std::string_view> env_value) {
  if (env_value && valid_utf8(*env_value)) {
    std::string_view v = *env_value;
    while (!v.empty() && v.back() == '/') v.remove_suffix(1);
    if (is_allowed_url(v)) return std::string(v);
  }
  return std::string(kDefaultServer);
}

const std::string& server_base_url() {
  // Read once; never destroyed, like the agent, for threads still running at exit.
  static const std::string* base = [] {
    const char* v = std::getenv("MVLR_SERVER");
    return new std::string(v ? base_url_from(std::string_view(v)) : base_url_from(std::nullopt));
  }();
  return *base;
}

Expected<std::string> resolve_url(std::string_view url_or_path, std::string_view base) {
  std::string url;
  if (starts_with(url_or_path, kHttp) || starts_with(url_or_path, kHttps)) {
    url = std::string(url_or_path);
  } else {
    std::string_view path = url_or_path;
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    url.reserve(base.size() + 1 + path.size());
    url.append(base).append("/").append(path);
  }
  // The check runs after joining, so an absolute http URL to a non-loopback host is refused as
  // well.
  if (!is_allowed_url(url)) return err("refusing insecure url " + url);
  return url;
}

Expected<std::string> resolve_url(std::string_view url_or_path) { return resolve_url(url_or_path, server_base_url()); }

}  // namespace mv
