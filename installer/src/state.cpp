/*
 * Collects what the setup page shows: the registered install from the user key store, the
 * launcher's settings, and the games listed there, named from the cached catalog. get_state joins
 * these into one JSON object. installed_games_json keeps only the games whose folders still hold
 * regular files, and measures the size when none was recorded. Each reader falls back to an empty
 * or default value instead of failing.
 */
#include "state.h"

#include <filesystem>
#include <system_error>

#include "known_paths.h"
#include "launcher_control.h"
#include "settings_doc.h"
#include "mv/core/path_check.h"
#include "mv/core/settings.h"
#include "mv/platform/fs.h"
#include "mv/platform/keystore.h"

namespace mv::setup {

std::optional<ExistingInstall> find_existing_install() {
  const auto store = platform::KeyStore::user();
  auto location = store.get_string(platform::kInstalledAppsKey, "InstallLocation");
  // An empty InstallLocation counts as not installed, the same as a missing one.
  if (!location || location->empty()) return std::nullopt;
  ExistingInstall found{*location, store.get_string(platform::kInstalledAppsKey, "DisplayVersion").value_or("")};
  // A registration whose folder no longer holds a readable launcher executable is stale and
  // ignored.
  if (!metadata_readable(launcher_exe_in(found.dir))) return std::nullopt;
  return found;
}

std::optional<Json> read_json_file(const std::filesystem::path& file) {
  std::string text;
  if (platform::read_file(file, text)) return std::nullopt;
  auto parsed = json::parse(text);
  if (!parsed) return std::nullopt;
  return std::move(parsed.value());
}

std::vector<std::pair<std::string, std::string>> installed_game_paths(const Json& games) {
  std::vector<std::pair<std::string, std::string>> out;
  if (!games.is_object()) return out;
  for (const auto& [id, game] : games.items()) {
    if (!game.is_object()) continue;
    auto path = game.find("path");
    // Entries without a string path are skipped; an empty string is kept, so callers must handle
    // "".
    if (path != game.end() && path->is_string()) out.emplace_back(id, path->get<std::string>());
  }
  return out;
}

std::map<std::string, std::string> catalog_names() {
  std::map<std::string, std::string> names;
  auto doc = read_json_file(launcher_data_dir() / "catalog.json");
  if (!doc || !doc->is_object()) return names;
  auto games = doc->find("games");
  if (games == doc->end() || !games->is_array()) return names;
  for (const auto& g : *games) {
    if (!g.is_object()) continue;
    auto id = g.find("id");
    auto name = g.find("name");
    // Entries lacking either string are skipped; a later duplicate id overwrites the earlier name.
    if (id != g.end() && id->is_string() && name != g.end() && name->is_string())
      names[id->get<std::string>()] = name->get<std::string>();
  }
  return names;
}

namespace {

namespace fs = std::filesystem;

// Bytes of the regular files under a game folder (links are not followed,
// the launcher's own bookkeeping does not count); nullopt when it holds none,
// as after an install that failed before its first file. Without `measure`
// the walk stops at the first such file and its answer is 0.
std::optional<std::uint64_t> files_on_disk(const fs::path& folder, bool measure) {
  std::error_code ec;
  // skip_permission_denied passes over unreadable subfolders instead of failing; a folder that
  // does not exist sets ec and yields nullopt.
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  if (ec) return std::nullopt;
  std::uint64_t bytes = 0;
  bool any = false;
  for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    // Only the top-level .mvlauncher entry is skipped, and recursion into it is stopped so its
    // contents are not counted either.
    if (it.depth() == 0 && it->path().filename() == ".mvlauncher") {
      it.disable_recursion_pending();
      continue;
    }
    std::error_code e2;
    // is_regular_file follows links, so the is_symlink test is what keeps a link to a file from
    // counting.
    if (!it->is_regular_file(e2) || it->is_symlink(e2)) continue;
    any = true;
    if (!measure) break;
    const auto size = it->file_size(e2);
    if (!e2) bytes += size;
  }
  if (!any) return std::nullopt;
  return bytes;
}

}  // namespace

Json installed_games_json(const Json& games, const std::map<std::string, std::string>& names) {
  Json out = Json::array();
  if (!games.is_object()) return out;
  for (const auto& [id, game] : games.items()) {
    if (!game.is_object()) continue;
    auto path = game.find("path");
    if (path == game.end() || !path->is_string() || path->get_ref<const std::string&>().empty()) continue;
    // Only games with files on disk; a size the launcher did not record is measured.
    auto size = game.find("size");
    const std::uint64_t recorded =
        size != game.end() && size->is_number_unsigned() ? size->get<std::uint64_t>() : 0;
    // With a recorded size the walk only checks that one file exists: a recorded 5000 stays 5000
    // once a file is found, while a recorded 0 sums every file's size.
    const auto on_disk = files_on_disk(path->get<std::string>(), recorded == 0);
    if (!on_disk) continue;
    const std::uint64_t bytes = recorded > 0 ? recorded : *on_disk;
    auto name = names.find(id);
    Json entry = Json::object();
    entry["id"] = id;
    // Without a catalog name, the id is shown as the name.
    entry["name"] = name != names.end() ? name->second : id;
    entry["path"] = *path;
    entry["size"] = bytes;
    out.push_back(std::move(entry));
  }
  return out;
}

Json get_state(const SetupEnv& env, const Mode& mode) {
  const auto existing = find_existing_install();
  const auto settings = read_settings();
  const Json& s = settings.object;
  Json state = Json::object();
  auto autostart = s.find("autostart");
  // Anything but a JSON true reads as false.
  state["autostart"] = autostart != s.end() && autostart->is_boolean() && autostart->get<bool>();
  state["default_dir"] = default_install_dir().string();
  const auto desktop = desktop_shortcut_path();
  state["desktop"] = desktop && metadata_readable(*desktop);
  auto games = s.find("games");
  state["games"] = games != s.end() ? installed_games_json(*games, catalog_names()) : Json::array();
  auto root = s.find("install_root");
  // Only a folder the launcher would place games under.
  if (root != s.end() && root->is_string() &&
      placeable_folder(root->get_ref<const std::string&>(), FolderRole::games_folder))
    state["games_root"] = *root;
  else
    state["games_root"] = Settings::defaults().install_root;
  // installed is null, not absent, when there is no live registration.
  if (existing)
    state["installed"] = Json{{"dir", existing->dir.string()}, {"version", existing->version}};
  else
    state["installed"] = nullptr;
  state["mode"] = mode.uninstall ? "uninstall" : "install";
  state["running"] = launcher_running(env);
  state["size"] = env.image.size;
  state["version"] = std::string(kVersion);
  return state;
}

}  // namespace mv::setup
