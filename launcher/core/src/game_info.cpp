// The launcher's report of one game's local state.
#include "mv/core/game_info.h"

#include <mutex>
#include <string>
#include <system_error>

#include "mv/core/app.h"
#include "mv/core/index.h"
#include "mv/core/path_check.h"
#include "mv/platform/folder_tree.h"
#include "mv/platform/fs.h"
#include "saturating.h"

namespace mv {
namespace {

// The bytes of the regular file `rel` in `tree`, reached without
// following a link.
std::uint64_t file_bytes(const platform::FolderTree& tree, const std::string& rel) {
  const auto st = tree.stat(rel);
  return st.kind == platform::FileStat::Kind::regular ? st.size : 0;
}

// A folder on record and no version: a first install that never finished,
// or a game whose removal was cut short (`removing`). Either leaves files of
// its records in the folder, which get_info reports as `kept`.
bool leaves_recorded_files(const GameLocal& game) { return game.version.empty() && !game.path.empty(); }

struct Measuring {
  std::string id;
  std::filesystem::path folder;
  std::uint64_t number;
};

// Measures on a task of `host`; the figure is kept only when no later
// measuring or job has taken the game's place meanwhile.
void start_measuring(const std::shared_ptr<App>& app, Host& host, Measuring m) {
  auto fill_in = [app, m](std::optional<std::uint64_t> bytes) {
    std::lock_guard lock(app->kept_mutex);
    auto it = app->kept.find(m.id);
    if (it == app->kept.end() || it->second.measuring != m.number) return;
    if (bytes) {
      it->second.bytes = bytes;
    } else {
      app->kept.erase(it);  // not measured: the next call tries again
    }
  };
  try {
    host.spawn_task([m, fill_in] { fill_in(unfinished_install_bytes(m.folder)); });
  } catch (const std::system_error&) {
    fill_in(std::nullopt);
  }
}

}  // namespace

std::uint64_t unfinished_install_bytes(const std::filesystem::path& folder) {
  // Everything is read through the folder opened once, never through a
  // link: what is counted lies in the game folder.
  platform::FolderTree tree;
  if (platform::FolderTree::open(folder, tree)) return 0;
  const auto index = read_index(tree);
  if (!index) return 0;
  std::uint64_t kept = 0;
  for (const auto& entry : index->files) {
    if (!is_safe_rel_path(entry.first)) continue;
    const std::string file = normal_rel_path(entry.first);
    kept = add_saturating(kept, file_bytes(tree, file));
    kept = add_saturating(kept, file_bytes(tree, file + std::string(kPartSuffix)));
  }
  return kept;
}

Json game_info(const GameLocal& game, std::optional<std::uint64_t> kept) {
  bool exists = false;
  if (!game.path.empty() && !game.exe.empty()) {
    std::error_code ec;
    exists = std::filesystem::exists(join_rel_path(game.path, game.exe), ec);
  }
  Json info{{"path", game.path}, {"channel", game.channel}, {"version", game.version},
            {"exists", exists},  {"args", game.args},       {"size", game.size}};
  if (game.removing) info["removing"] = true;
  if (kept) info["kept"] = *kept;
  return info;
}

KeptWanted kept_wanted(const std::unordered_map<std::string, GameLocal>& games, const std::set<std::string>& working) {
  KeptWanted wanted;
  for (const auto& [id, game] : games) {
    if (leaves_recorded_files(game) && !working.contains(id)) wanted.emplace_back(id, game.path);
  }
  return wanted;
}

std::unordered_map<std::string, std::uint64_t> kept_figures(const std::shared_ptr<App>& app, Host& host,
                                                            const KeptWanted& wanted) {
  std::unordered_map<std::string, std::uint64_t> known;
  std::vector<Measuring> to_measure;
  {
    std::lock_guard lock(app->kept_mutex);
    for (const auto& [id, folder] : wanted) {
      auto it = app->kept.find(id);
      if (it != app->kept.end() && it->second.folder == folder) {
        if (it->second.bytes) known.emplace(id, *it->second.bytes);
        continue;  // known, or being measured
      }
      const std::uint64_t number = ++app->kept_measurings;
      app->kept.insert_or_assign(id, KeptFigure{folder, std::nullopt, number});
      to_measure.push_back({id, folder, number});
    }
  }
  for (auto& m : to_measure) start_measuring(app, host, std::move(m));
  return known;
}

void measure_kept_figures(const std::shared_ptr<App>& app, Host& host) {
  std::unordered_map<std::string, GameLocal> games;
  {
    std::lock_guard lock(app->settings_mutex);
    games = app->settings.games;
  }
  std::set<std::string> working;
  {
    std::lock_guard lock(app->jobs_mutex);
    for (const auto& entry : app->jobs) working.insert(entry.first);
  }
  (void)kept_figures(app, host, kept_wanted(games, working));
}

void forget_kept(App& app, const std::string& id) {
  std::lock_guard lock(app.kept_mutex);
  app.kept.erase(id);
}

void keep_kept_after_job(App& app, const std::string& id, const std::filesystem::path& folder) {
  bool unfinished = false;
  {
    std::lock_guard lock(app.settings_mutex);
    auto it = app.settings.games.find(id);
    unfinished = it != app.settings.games.end() && leaves_recorded_files(it->second) &&
                 std::filesystem::path(it->second.path) == folder;
  }
  if (!unfinished) return forget_kept(app, id);
  const std::uint64_t bytes = unfinished_install_bytes(folder);
  std::lock_guard lock(app.kept_mutex);
  app.kept.insert_or_assign(id, KeptFigure{folder, bytes, ++app.kept_measurings});
}

}  // namespace mv
