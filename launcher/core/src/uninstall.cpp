// uninstall: forget a game and remove exactly what the launcher wrote.
#include "mv/core/uninstall.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <unordered_set>

#include "mv/core/commands.h"
#include "mv/core/index.h"
#include "mv/core/path_check.h"
#include "mv/platform/fs.h"

namespace fs = std::filesystem;

namespace mv {
namespace {

// folder/rel when no folder on the way is a link; the last component may
// be one (it is then removed as a link). `real_folders` remembers folders
// already found to be real ones, as many index entries share them.
std::optional<fs::path> indexed_file(const fs::path& folder, const std::string& rel,
                                     std::unordered_set<std::string>& real_folders) {
  if (!is_safe_rel_path(rel)) return std::nullopt;
  const fs::path full = join_rel_path(folder, rel);
  fs::path at = folder;
  const fs::path tail = full.lexically_relative(folder);
  for (auto it = tail.begin(); it != tail.end();) {
    at /= *it;
    if (++it == tail.end()) break;
    if (real_folders.count(at.native())) continue;
    std::error_code ec;
    const auto st = fs::symlink_status(at, ec);
    if (ec || fs::is_symlink(st) || !fs::is_directory(st)) return std::nullopt;
    real_folders.insert(at.native());
  }
  return full;
}

std::ptrdiff_t depth(const fs::path& p) { return std::distance(p.begin(), p.end()); }

}  // namespace

void sweep_partials(const fs::path& folder, std::vector<fs::path>& list) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return;
    const fs::path path = it->path();
    std::error_code st_ec;
    const auto st = it->symlink_status(st_ec);
    if (!st_ec && fs::is_directory(st)) {
      sweep_partials(path, list);
      list.push_back(path);
    } else if (is_partial_name(path.filename().native())) {
      platform::remove_non_folder(path);  // a link goes as a link; a folder never
    }
  }
}

Expected<fs::path> check_game_folder(const std::string& path) {
  if (auto folder = removable_folder(path)) return *folder;
  return err("The game's folder \"" + path + "\" is not a safe place to remove files from.");
}

void remove_game_files(const fs::path& folder) {
  std::error_code ec;
  const Index index = load_index(folder);
  std::unordered_set<std::string> real_folders;
  for (const auto& [rel, entry] : index.files) {
    // fs::remove never follows a link and only removes a folder that is
    // empty, which the empty-folder sweep below would remove anyway.
    if (auto file = indexed_file(folder, rel, real_folders)) fs::remove(*file, ec);
  }
  fs::remove_all(folder / ".mvlauncher", ec);

  std::vector<fs::path> folders;
  sweep_partials(folder, folders);
  std::stable_sort(folders.begin(), folders.end(),
                   [](const fs::path& a, const fs::path& b) { return depth(a) > depth(b); });
  // fs::remove only removes a folder that is empty.
  for (const auto& f : folders) fs::remove(f, ec);
  if (fs::is_directory(fs::symlink_status(folder, ec))) fs::remove(folder, ec);
}

Expected<Json> uninstall_game(App& app, const std::string& id) {
  {
    std::lock_guard lock(app.running_mutex);
    if (app.running.count(id)) return err("Close the game first.");
  }
  {
    std::lock_guard lock(app.jobs_mutex);
    if (app.jobs.count(id)) return err("Wait for the download to stop.");
  }
  std::optional<fs::path> folder;
  {
    std::lock_guard lock(app.settings_mutex);
    auto it = app.settings.games.find(id);
    if (it != app.settings.games.end()) {
      // A folder we cannot work in safely keeps the game as it is.
      auto checked = check_game_folder(it->second.path);
      if (!checked) return err(checked.error());
      folder = std::move(*checked);
      app.settings.games.erase(it);
    }
  }
  persist_settings(app);
  if (folder) remove_game_files(*folder);
  return Json(nullptr);
}

}  // namespace mv
