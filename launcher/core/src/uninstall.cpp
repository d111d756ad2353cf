// uninstall: remove exactly what the launcher wrote, and forget the game
// only once that is done.
#include "mv/core/uninstall.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <unordered_set>

#include "mv/core/app.h"
#include "mv/core/commands.h"
#include "mv/core/index.h"
#include "mv/core/path_check.h"
#include "mv/core/settings.h"
#include "mv/platform/fs.h"

namespace fs = std::filesystem;

namespace mv {
namespace {

constexpr const char* kIndexFolder = ".mvlauncher";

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

void sweep(const fs::path& folder, std::vector<fs::path>& list, const RemovalStep& step) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return;
    const fs::path path = it->path();
    std::error_code st_ec;
    const auto st = it->symlink_status(st_ec);
    if (!st_ec && fs::is_directory(st)) {
      sweep(path, list, step);
      list.push_back(path);
    } else if (is_partial_name(path.filename().native())) {
      // A link goes as a link; a folder never.
      if (!platform::remove_non_folder(path) && step) step();
    }
  }
}

// fs::remove removes a folder only when it is empty, and never follows a link.
void remove_if_empty(const fs::path& folder, const RemovalStep& step) {
  std::error_code ec;
  if (fs::is_directory(fs::symlink_status(folder, ec)) && fs::remove(folder, ec) && step) step();
}

}  // namespace

void sweep_partials(const fs::path& folder, std::vector<fs::path>& list) { sweep(folder, list, {}); }

CheckedGameFolder check_game_folder(std::string_view stored) {
  const auto plain = removable_folder(stored);
  if (!plain) return {};
  std::error_code ec;
  const auto st = fs::symlink_status(*plain, ec);
  if (st.type() == fs::file_type::not_found) return {GameFolder::gone, *plain};
  if (ec || st.type() != fs::file_type::directory) return {};
  const auto index_folder = fs::symlink_status(*plain / kIndexFolder, ec);
  if (index_folder.type() == fs::file_type::not_found) return {GameFolder::unmarked, *plain};
  if (ec || index_folder.type() != fs::file_type::directory) return {};
  return {GameFolder::removable, *plain};
}

std::string refused_game_folder_text(std::string_view stored) {
  return "The game's folder \"" + std::string(stored) + "\" is not a safe place to remove files from.";
}

void remove_game_files(const fs::path& folder, const RemovalStep& after_each) {
  const Index index = load_index(folder);
  std::unordered_set<std::string> real_folders;
  for (const auto& [rel, entry] : index.files) {
    if (auto file = indexed_file(folder, rel, real_folders)) {
      if (!platform::remove_non_folder(*file) && after_each) after_each();
    }
  }

  std::vector<fs::path> folders;
  sweep(folder, folders, after_each);
  std::stable_sort(folders.begin(), folders.end(),
                   [](const fs::path& a, const fs::path& b) { return depth(a) > depth(b); });
  const fs::path index_folder = folder / kIndexFolder;
  for (const auto& f : folders) {
    if (f != index_folder) remove_if_empty(f, after_each);
  }

  // Last what marks the folder as the launcher's: the index folder, then
  // the game folder.
  std::error_code ec;
  if (fs::remove_all(index_folder, ec) > 0 && after_each) after_each();
  remove_if_empty(folder, after_each);
}

void remove_unmarked_folder(const fs::path& folder) { remove_if_empty(folder, {}); }

Expected<Json> uninstall_game(App& app, const std::string& id, const RemovalStep& after_each) {
  {
    std::lock_guard lock(app.running_mutex);
    if (app.running.count(id)) return err("Close the game first.");
  }
  {
    std::lock_guard lock(app.jobs_mutex);
    if (app.jobs.count(id)) return err("Wait for the download to stop.");
  }
  std::optional<CheckedGameFolder> checked;
  {
    std::lock_guard lock(app.settings_mutex);
    auto it = app.settings.games.find(id);
    if (it != app.settings.games.end()) {
      checked = check_game_folder(it->second.path);
      // A folder we cannot work in safely keeps the game as it is.
      if (checked->verdict == GameFolder::refused) return err(refused_game_folder_text(it->second.path));
      if (checked->verdict == GameFolder::removable) {
        // From here until its files are gone the game counts as not
        // installed: a removal cut short leaves it on record, never playable,
        // marked as being removed (not as an install to resume), and the
        // next uninstall finishes the removal.
        GameLocal& game = it->second;
        game = GameLocal{game.path, "", "", "", {}, game.args, 0};
        game.removing = true;
      }
    }
  }
  if (checked && checked->verdict == GameFolder::removable) {
    persist_settings(app);
    remove_game_files(checked->folder, after_each);
  } else if (checked) {
    remove_unmarked_folder(checked->folder);
  }
  if (checked) {
    std::lock_guard lock(app.settings_mutex);
    app.settings.games.erase(id);
  }
  persist_settings(app);
  return Json(nullptr);
}

Expected<Json> uninstall_game(App& app, const std::string& id) { return uninstall_game(app, id, {}); }

}  // namespace mv
