// uninstall: remove exactly what the launcher wrote, and forget the game
// only once that is done.
#include "mv/core/uninstall.h"

#include <optional>
#include <system_error>
#include <vector>

#include "mv/core/app.h"
#include "mv/core/commands.h"
#include "mv/core/game_info.h"
#include "mv/core/index.h"
#include "mv/core/path_check.h"
#include "mv/core/settings.h"
#include "mv/platform/fs.h"
#include "game_tree.h"

namespace fs = std::filesystem;

namespace mv {
namespace {

constexpr const char* kIndexFolder = ".mvlauncher";

// A partial download's name, "<name>.mvpart", of a name the launcher could
// have placed: a player's "a\b.txt.mvpart" or "c:d.mvpart" is not one.
bool is_our_partial_name(std::string_view rel, std::string_view name) {
  return is_partial_name(name) && is_placed_spelling(rel.substr(0, rel.size() - kPartSuffix.size()));
}

// Walks the game folder's tree: deletes partial downloads (a link of such a
// name as a link) and calls folder(rel) for every real sub-folder, each
// after its own sub-folders. Links are never entered. Gives the first
// folder it could not open.
template <class F>
platform::FolderTree::Failure sweep(const platform::FolderTree& tree, const RemovalStep& step, F folder) {
  return tree.walk("", [&](const platform::FolderTree::Entry& e) {
    if (e.kind == platform::FileStat::Kind::folder) {
      folder(e);
    } else if (is_our_partial_name(e.rel, e.name) && !e.remove() && step) {
      step();
    }
  });
}

// True for the errors of a folder found gone, or something else at its
// name, when the removal went back to it: it was moved or replaced.
bool is_changed(const std::error_code& ec) {
  return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory ||
         ec == std::errc::too_many_symbolic_link_levels;
}

// The failure of a removal that could not reach a folder of the game.
Error not_reached(const fs::path& folder, const platform::FolderTree& tree,
                  const platform::FolderTree::Failure& failure) {
  const fs::path at = failure.rel.empty() ? folder : folder / failure.rel;
  if (is_changed(failure.code) && !failure.rel.empty())
    return err(changed_while_removed_text(at, tree.stat(failure.rel).kind, false));
  return err("cannot open " + at.string() + ": " + platform::os_error_text(failure.code));
}

// The game folder opened through the games folder that holds it, both held
// for the whole removal, so that the game folder itself goes last through
// the very games folder it was found in, whatever its path leads to by
// then. The games folder is taken as its path leads when the removal
// begins (a games folder the player keeps elsewhere through a link is
// theirs to keep so); from then on no path is followed again.
struct PlacedGameFolder {
  platform::OpenFile games;
  std::string name;
  platform::FolderTree tree;

  std::error_code open(const fs::path& folder) {
    name = folder.filename().string();
    if (auto ec = platform::open_folder(folder.parent_path(), games)) return ec;
    return platform::FolderTree::open_in(games, name, tree);
  }

  // Removes the emptied game folder when it is still the one at its name;
  // otherwise the sentence saying what stands there now. A folder that
  // holds anything (the player's files) stays, and so does one that cannot
  // be removed for another reason.
  Status remove_emptied(const fs::path& folder) const {
    if (tree.remove_from(games, name) != std::errc::no_such_file_or_directory) return {};
    return err(changed_while_removed_text(folder, platform::stat_entry_at(games, name).kind, true));
  }
};

}  // namespace

std::string changed_while_removed_text(const fs::path& at, platform::FileStat::Kind now, bool game_folder) {
  using Kind = platform::FileStat::Kind;
  const std::string named = std::string(game_folder ? "The game's folder" : "The folder") + " \"" + at.string() + "\" ";
  const std::string again = "Uninstalling the game again finishes the removal.";
  switch (now) {
    case Kind::missing:
      return named + "was moved or deleted while the game was being removed. " + again;
    case Kind::folder:
      return named + "was replaced by another folder while the game was being removed; nothing in that folder was "
                     "touched. " + again;
    case Kind::link:
      return named + "was replaced by a link while the game was being removed; nothing was removed through the " +
             (game_folder ? "link. Remove the link, then uninstall the game again to finish the removal."
                          : "link, and the link stays. " + again);
    case Kind::regular:
    case Kind::other:
      break;
  }
  return named + "was replaced by a file while the game was being removed; the file was left as it is. " +
         (game_folder ? "Move the file away, then uninstall the game again to finish the removal." : again);
}

void sweep_partials(const fs::path& folder, std::vector<fs::path>& list) {
  (void)sweep(open_game_tree(folder), {},
              [&](const platform::FolderTree::Entry& e) { list.push_back(folder / e.rel); });
}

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

std::string unmarked_game_folder_text(std::string_view stored) {
  return "The game's folder \"" + std::string(stored) +
         "\" holds files but no record of which of them are the game's, so nothing in it was removed. Remove "
         "the folder yourself if you no longer need what is in it.";
}

std::string refused_game_folder_text(std::string_view stored) {
  return "The game's folder \"" + std::string(stored) + "\" is not a safe place to remove files from.";
}

Status remove_game_files(const fs::path& folder, const RemovalStep& after_each) {
  // Opened once: whatever is swapped for a link from here on is not
  // followed.
  PlacedGameFolder placed;
  if (auto ec = placed.open(folder)) {
    if (ec == std::errc::no_such_file_or_directory) return {};  // nothing left to remove
    if (is_changed(ec)) return err(changed_while_removed_text(folder, platform::stat_entry(folder, false).kind, true));
    return not_reached(folder, placed.tree, {ec, "", true});
  }
  const platform::FolderTree& tree = placed.tree;
  {
    const Index index = load_index(tree);
    std::vector<std::string> files;
    files.reserve(index.files.size());
    for (const auto& [rel, entry] : index.files) {
      if (is_safe_rel_path(rel)) files.push_back(normal_rel_path(rel));
    }
    remove_names(tree, std::move(files), after_each);

    const auto swept = sweep(tree, after_each, [&](const platform::FolderTree::Entry& e) {
      if (e.rel != kIndexFolder && !e.remove() && after_each) after_each();
    });
    // What could not be reached may hold files of the launcher's: the index
    // folder stays, so that the folder stays the launcher's to finish.
    if (swept) return not_reached(folder, tree, swept);

    // Last what marks the folder as the launcher's: the index folder, then
    // the game folder.
    const auto index_removed = tree.remove_all(kIndexFolder);
    if (index_removed.unreached) return not_reached(folder, tree, index_removed);
    if (!index_removed && after_each) after_each();
  }
  return placed.remove_emptied(folder);
}

void remove_unmarked_folder(const fs::path& folder) {
  PlacedGameFolder placed;
  if (!placed.open(folder)) (void)placed.tree.remove_from(placed.games, placed.name);
}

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
  std::optional<GameLocal> before;  // the record until the game counts as not installed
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
        before = game;
        game = GameLocal{game.path, "", "", "", {}, game.args, 0};
        game.removing = true;
      }
    }
  }
  if (checked && checked->verdict == GameFolder::removable) {
    if (Status saved = persist_settings(app); !saved) {
      // Not on disk: a removal cut short would leave a game on record as
      // installed with its files gone. Nothing is removed.
      std::lock_guard lock(app.settings_mutex);
      app.settings.games[id] = *before;
      return saved.failure();
    }
    // Not all reached: the game stays on record as being removed, for the
    // next uninstall to finish. What was measured of it before is out of
    // date either way.
    const Status removed = remove_game_files(checked->folder, after_each);
    forget_kept(app, id);
    if (!removed) return removed.failure();
  } else if (checked) {
    remove_unmarked_folder(checked->folder);
  }
  if (checked) {
    std::lock_guard lock(app.settings_mutex);
    app.settings.games.erase(id);
  }
  if (Status saved = persist_settings(app); !saved) return saved.failure();
  return Json(nullptr);
}

Expected<Json> uninstall_game(App& app, const std::string& id) { return uninstall_game(app, id, {}); }

}  // namespace mv
