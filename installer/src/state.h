#pragma once
// What the page reads to choose its screens: the registered installation,
// the launcher's settings and installed games.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mv/base/json.h"
#include "setup.h"

namespace mv::setup {

struct ExistingInstall {
  std::filesystem::path dir;
  std::string version;  // "" when not registered
};

// The installed-apps entry, when its folder still holds the launcher.
std::optional<ExistingInstall> find_existing_install();

// A whole file parsed strictly as JSON; nothing on any failure.
std::optional<Json> read_json_file(const std::filesystem::path& file);

// (id, path) of every member of `games` with a string path (even ""), in
// ascending key order.
std::vector<std::pair<std::string, std::string>> installed_game_paths(const Json& games);

// Game id -> name from the launcher's catalog cache.
std::map<std::string, std::string> catalog_names();

// {id, name, path, size} for the members whose path names something that exists.
Json installed_games_json(const Json& games, const std::map<std::string, std::string>& names);

// The answer of `get_state`.
Json get_state(const SetupEnv& env, const Mode& mode);

}  // namespace mv::setup
