#pragma once
// The launcher's one HTTP agent (libcurl): shared connections, DNS cache and
// TLS sessions, keep-alive, fixed timeouts and user agent, TLS validated
// against the system's trusted roots, and a check of every redirect target
// with is_allowed_url. Bodies are streamed to a caller's sink.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mv/base/expected.h"
#include "mv/base/json.h"

namespace mv {

// Why no usable answer came back; each has a fixed text for the player.
enum class TransportKind {
  BadUrl,            // "Bad URL"
  UnknownScheme,     // "Unknown Scheme"
  DnsFailed,         // "Dns Failed"
  ConnectionFailed,  // "Connection Failed" (also TLS handshake/validation)
  TooManyRedirects,  // "Too Many Redirects"
  BadStatus,         // "Bad Status"
  BadHeader,         // "Bad Header"
  NetworkError,      // "Network Error"
};
std::string_view transport_kind_text(TransportKind kind);

struct HttpFailure {
  enum class Kind {
    Status,     // the server answered 400 or above (status, url)
    Refused,    // a redirect led to a URL that is_allowed_url refuses (url)
    Transport,  // no usable response head (transport)
    Body,       // the body broke off after the head arrived (detail, timed_out)
    Sink,       // the caller's sink stopped the transfer (detail = its text)
  };
  Kind kind = Kind::Transport;
  int status = 0;
  std::string url;  // Status: the last URL after redirects; Refused: the target
  TransportKind transport = TransportKind::NetworkError;
  bool timed_out = false;  // Body: the read timeout ran out
  std::string detail;
};

// Text for the player of a Status, Refused or Transport failure:
//   "server answered 404 for <url>"
//   "refusing insecure url <url>"
//   "no connection to the Morvanta server (<kind text>)"
// Body and Sink failures give their detail.
std::string server_error_text(const HttpFailure& failure);

// The same text as an error; a Transport failure (the server could not be
// reached at all) is marked unreachable.
Error server_error(const HttpFailure& failure);

struct ResponseHead {
  int status = 0;
  std::string url;  // after redirects, as the agent normalised it
  std::optional<std::uint64_t> content_length;
};

// Receives one response body. begin() is called once with the final head
// (status below 400), before any byte; write() with each chunk (at most
// AgentOptions::buffer_size bytes); poll() now and then while waiting for
// data. An error from any of them stops the transfer and comes back as
// HttpFailure::Kind::Sink with its text.
class BodySink {
 public:
  virtual ~BodySink() = default;
  virtual Status begin(const ResponseHead& head) = 0;
  virtual Status write(const char* data, std::size_t n) = 0;
  virtual Status poll() { return {}; }
};

// Collects the body in memory (for small documents).
class StringSink : public BodySink {
 public:
  Status begin(const ResponseHead& head) override {
    body.clear();
    // Room for the announced length at once (within reason: the header is
    // the server's word).
    if (head.content_length && *head.content_length <= kReserveLimit) body.reserve(*head.content_length);
    return {};
  }
  Status write(const char* data, std::size_t n) override { body.append(data, n); return {}; }
  std::string body;

 private:
  static constexpr std::uint64_t kReserveLimit = 64ull << 20;
};

struct AgentOptions {
  std::string user_agent;  // empty: "MorvantaLauncher/<version>"
  std::chrono::milliseconds connect_timeout{10'000};
  // No data for this long while waiting for a head or a body chunk fails.
  std::chrono::milliseconds read_timeout{30'000};
  // The fifth redirect response in a row fails ("Too Many Redirects").
  int max_redirects = 5;
  // When set, the only trusted roots are those in this PEM file instead of
  // the system store; validation itself is never switched off.
  std::string ca_file;
  std::size_t buffer_size = 64 * 1024;
};

struct GetResult {
  std::optional<HttpFailure> failure;
  ResponseHead head;  // valid when !failure
  bool ok() const { return !failure; }
};

class HttpAgent {
 public:
  explicit HttpAgent(AgentOptions options = {});
  ~HttpAgent();
  HttpAgent(const HttpAgent&) = delete;
  HttpAgent& operator=(const HttpAgent&) = delete;

  // GET `url` (already allowed by the caller), following allowed redirects.
  // `headers` are extra request header lines ("Range: bytes=10-"). Without
  // a Range header gzip is asked for and decoded transparently.
  GetResult get(const std::string& url, const std::vector<std::string>& headers, BodySink& sink);

  const AgentOptions& options() const { return options_; }

 private:
  struct Impl;
  AgentOptions options_;
  std::unique_ptr<Impl> impl_;
};

// The process's shared agent, created on first use with the default options.
HttpAgent& http_agent();

// One JSON document's text as the server sent it.
struct JsonDocument {
  std::string url;  // resolved
  std::string text;
};

// Resolve and GET one JSON document without parsing it. Errors: resolve_url's
// text; server_error_text of a failed request; "bad json from <resolved
// url>: <reason>" for a body that broke off.
Expected<JsonDocument> get_json_text(std::string_view url_or_path);

// Parse a fetched document (any JSON value); syntax errors read
// "bad json from <resolved url>: Failed to read JSON: <reason>".
Expected<Json> parse_json_document(const JsonDocument& document);

// Resolve, GET and parse one JSON document: the two steps above.
Expected<Json> get_json(std::string_view url_or_path);
Expected<Json> get_json(std::string_view url_or_path, HttpAgent& agent, std::string_view base);

}  // namespace mv
