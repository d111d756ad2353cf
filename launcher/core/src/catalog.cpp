// get_catalog and fetch_json: documents from the launcher's server, with the
// last good catalog kept on disk as the offline answer.
#include "mv/core/catalog.h"

#include <mutex>

#include "mv/core/commands.h"
#include "mv/core/http.h"
#include "mv/core/settings.h"
#include "mv/core/url.h"
#include "mv/platform/fs.h"

namespace mv {
namespace {

// The cache is only ever a catalog; anything this large is not one.
constexpr std::uint64_t kMaxCacheBytes = 64ull << 20;

std::mutex& cache_write_mutex() {
  static std::mutex m;
  return m;
}

}  // namespace

std::filesystem::path catalog_cache_path() { return data_dir() / "catalog.json"; }

Expected<Json> get_catalog_from(std::string_view base, const std::filesystem::path& cache) {
  auto fetched = get_json("/api/v1/catalog.json", http_agent(), base);
  if (fetched) {
    {
      // Overlapping refreshes write one after the other; a failed write
      // leaves the previous cache as it was.
      std::lock_guard lock(cache_write_mutex());
      (void)write_atomic(cache, json::dump_compact(*fetched));
    }
    return Json{{"catalog", std::move(fetched).value()}, {"offline", false}};
  }
  std::string text;
  if (platform::read_file(cache, text, kMaxCacheBytes)) return err(fetched.error());
  auto cached = json::parse(text);
  if (!cached) return err(fetched.error());
  return Json{{"catalog", std::move(cached).value()}, {"error", fetched.error()}, {"offline", true}};
}

bool is_server_url(std::string_view url, std::string_view base) {
  if (url.substr(0, base.size()) != base) return false;
  return url.size() == base.size() || url[base.size()] == '/';
}

Expected<Json> fetch_json_from(std::string_view url, std::string_view base) {
  auto resolved = resolve_url(url, base);
  if (!resolved) return err(resolved.error());
  if (!is_server_url(*resolved, base)) return err("only the Morvanta server is allowed");
  return get_json(*resolved, http_agent(), base);
}

Expected<Json> get_catalog() { return get_catalog_from(server_base_url(), catalog_cache_path()); }

Expected<Json> fetch_json(const std::string& url) { return fetch_json_from(url, server_base_url()); }

}  // namespace mv
