// Fetching one JSON document from the server.
#include "mv/core/http.h"
#include "mv/core/url.h"

namespace mv {
namespace {

// Resolves the address against `base`, fetches the body into a string and returns it unparsed
// along with the resolved URL. A body failure reads as bad JSON, with the "Failed to read JSON"
// prefix only when the read did not time out. Every other HTTP failure goes to server_error.
Expected<JsonDocument> get_json_text(std::string_view url_or_path, HttpAgent& agent, std::string_view base) {
  auto resolved = resolve_url(url_or_path, base);
  if (!resolved) return err(resolved.error());
  StringSink sink;
  GetResult r = agent.get(*resolved, {}, sink);
  if (!r.ok()) {
    const HttpFailure& f = *r.failure;
    if (f.kind == HttpFailure::Kind::Body) {
      return err("bad json from " + *resolved + ": " + (f.timed_out ? f.detail : "Failed to read JSON: " + f.detail));
    }
    return server_error(f);
  }
  return JsonDocument{std::move(*resolved), std::move(sink.body)};
}

}  // namespace

Expected<JsonDocument> get_json_text(std::string_view url_or_path) {
  return get_json_text(url_or_path, http_agent(), server_base_url());
}

Expected<Json> parse_json_document(const JsonDocument& document) {
  auto value = json::parse(document.text);
  // The message names the resolved URL and has the same shape as the body-failure message in
  // get_json_text.
  if (!value) return err("bad json from " + document.url + ": Failed to read JSON: " + value.error());
  return std::move(value).value();
}

// Stops at the first failure, whether from the fetch or the parse.
Expected<Json> get_json(std::string_view url_or_path, HttpAgent& agent, std::string_view base) {
  auto document = get_json_text(url_or_path, agent, base);
  if (!document) return document.failure();
  return parse_json_document(*document);
}

Expected<Json> get_json(std::string_view url_or_path) {
  return get_json(url_or_path, http_agent(), server_base_url());
}

}  // namespace mv
