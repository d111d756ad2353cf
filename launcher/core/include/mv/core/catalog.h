#pragma once
// The catalog cache and the server documents (get_catalog and fetch_json in
// commands.h are the commands, working on the launcher's server and data
// folder).
#include <filesystem>
#include <string>
#include <string_view>

#include "mv/base/expected.h"
#include "mv/base/json.h"

namespace mv {

// <data folder>/catalog.json
std::filesystem::path catalog_cache_path();

// get_catalog against the server at `base` with the cache in `cache`.
Expected<Json> get_catalog_from(std::string_view base, const std::filesystem::path& cache);

// fetch_json against the server at `base`.
Expected<Json> fetch_json_from(std::string_view url, std::string_view base);

// True when `url` is the server base itself or lies below it ("<base>/...");
// exact and case-sensitive, nothing normalised.
bool is_server_url(std::string_view url, std::string_view base);

// Whether open_url may hand `url` to the desktop: "https://" (exact case)
// and no white space, quotes or control characters anywhere.
bool is_openable_url(std::string_view url);

}  // namespace mv
