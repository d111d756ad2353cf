// Fetching one JSON document from the server.
#include "mv/core/http.h"
#include "mv/core/url.h"

namespace mv {

Expected<Json> get_json(std::string_view url_or_path, HttpAgent& agent, std::string_view base) {
  auto resolved = resolve_url(url_or_path, base);
  if (!resolved) return err(resolved.error());
  StringSink sink;
  GetResult r = agent.get(*resolved, {}, sink);
  if (!r.ok()) {
    const HttpFailure& f = *r.failure;
    if (f.kind == HttpFailure::Kind::Body) {
      return err("bad json from " + *resolved + ": " + (f.timed_out ? f.detail : "Failed to read JSON: " + f.detail));
    }
    return err(server_error_text(f));
  }
  auto value = json::parse(sink.body);
  if (!value) return err("bad json from " + *resolved + ": Failed to read JSON: " + value.error());
  return std::move(value).value();
}

Expected<Json> get_json(std::string_view url_or_path) {
  return get_json(url_or_path, http_agent(), server_base_url());
}

}  // namespace mv
