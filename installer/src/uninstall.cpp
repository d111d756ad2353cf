#include "uninstall.h"

#include <unistd.h>

#include <chrono>
#include <system_error>

#include "created_folders.h"
#include "install.h"
#include "known_paths.h"
#include "launcher_control.h"
#include "mv/core/download.h"
#include "mv/core/self_update.h"
#include "mv/core/uninstall.h"
#include "mv/platform/autostart.h"
#include "mv/platform/keystore.h"
#include "progress.h"
#include "settings_doc.h"
#include "state.h"

namespace mv::setup {
namespace {

namespace fs = std::filesystem;

void remove_file(const fs::path& p) { ::unlink(p.c_str()); }

// The registered folder, else the running program's folder when it holds
// the launcher.
std::optional<fs::path> install_folder(const fs::path& self) {
  if (auto existing = find_existing_install()) return existing->dir;
  const fs::path here = self.parent_path();
  std::error_code ec;
  if (!here.empty() && fs::exists(launcher_exe_in(here), ec)) return here;
  return std::nullopt;
}

// A game's record in the launcher's settings as the launcher's uninstall
// leaves it while the game's files go: its folder and the player's launch
// options stay, nothing makes it look installed, and it is marked removing.
// Members the launcher does not know stay too.
void mark_removing(Json& game) {
  game["channel"] = "";
  game["version"] = "";
  game["exe"] = "";
  game["exe_args"] = Json::array();
  if (!game.contains("args")) game["args"] = "";
  game["size"] = 0;
  game["removing"] = true;
}

}  // namespace

Status remove_listed_game(const std::string& path, const std::function<Status()>& before_first_file,
                          const std::function<void()>& after_each) {
  if (path.empty()) return {};
  const auto checked = check_game_folder(path);
  switch (checked.verdict) {
    case GameFolder::removable:
      if (before_first_file) {
        if (Status marked = before_first_file(); !marked) return marked;
      }
      return remove_game_files(checked.folder, after_each);
    case GameFolder::unmarked:
      // Nothing in it is the launcher's; it goes only when it is empty (a
      // removal cut short after the index folder went).
      remove_unmarked_folder(checked.folder);
      if (check_game_folder(path).verdict == GameFolder::gone) return {};
      return err(unmarked_game_folder_text(path));
    case GameFolder::gone:
      return {};
    case GameFolder::refused:
      break;
  }
  return err(refused_game_folder_text(path));
}

Status uninstall(const SetupEnv& env, Mode& mode, const UninstallOpts& opts, std::vector<std::string>* kept_games,
                 std::vector<std::string>* kept_why) {
  using namespace std::chrono_literals;
  StepPacer pacer(env);
  std::string self_error;
  const auto self = self_exe_path(env, &self_error);
  if (!self) return err(self_error);
  const auto dir = install_folder(*self);

  pacer.start();
  if (auto st = stop_launcher(env); !st) return st;

  pacer.advance(1);
  auto settings = read_settings();
  if (opts.remove_games) {
    Json& s = settings.object;
    auto games_it = s.find("games");
    const auto list = games_it != s.end() ? installed_game_paths(*games_it) : decltype(installed_game_paths(s)){};
    const std::size_t total = list.size();
    std::size_t done = 0;
    const bool settings_read = settings.file == SettingsFile::read;
    for (const auto& [id, path] : list) {
      // A game is on record as being removed before its first file goes, as
      // the launcher's own uninstall leaves it, also when the settings go
      // afterwards (they go only once every game is done): an uninstall cut
      // short leaves it for the launcher (or the next uninstall) to finish,
      // never as installed with files missing. When that cannot be saved,
      // nothing of the game is removed.
      auto mark = [&, &id = id]() -> Status {
        if (!settings_read) return {};
        Json& game = (*games_it)[id];
        const Json before = game;
        mark_removing(game);
        Status saved = write_settings(s);
        if (saved) return {};
        game = before;
        return err("The game's folder was left as it is: the launcher's settings could not be saved (" +
                   saved.error() + ").");
      };
      if (Status removed = remove_listed_game(path, mark, env.after_game_file_removed)) {
        games_it->erase(id);
      } else {
        if (kept_games) kept_games->push_back(id);
        if (kept_why) kept_why->push_back(removed.error());
      }
      ++done;
      emit_setup_progress(env, 1, static_cast<double>(done) / static_cast<double>(total));
    }
    // A file that could not be read is left for the player, never replaced.
    if (!opts.remove_settings && settings.file != SettingsFile::unreadable) write_settings(s);
  }

  pacer.advance(2);
  std::error_code ec;
  if (auto menu = start_menu_shortcut_path()) fs::remove(*menu, ec);
  if (auto desk = desktop_shortcut_path()) fs::remove(*desk, ec);
  if (dir) {
    const fs::path exe = launcher_exe_in(*dir);
    for (int attempt = 0;; ++attempt) {
      if (::unlink(exe.c_str()) == 0 || !fs::exists(fs::symlink_status(exe, ec))) break;
      env.sleeper->sleep_for(150ms);
      if (attempt == 19)
        return err("Cannot remove " + exe.string() + ". Quit Morvanta Launcher from the tray and try again.");
    }
    remove_stale_update_files(*dir);
    remove_setup_temp_files(*dir);
    remove_file(partial_path(update_new_path(exe)));
    remove_file(icon_in(*dir));
  }

  pacer.advance(3);
  auto store = platform::KeyStore::user();
  const auto made = parse_created_folders(
      store.get_string(platform::kInstalledAppsKey, kCreatedFoldersValue).value_or(""));
  store.remove_key(platform::kInstalledAppsKey);
  platform::disable_autostart();
  if (opts.remove_settings) {
    const fs::path data = launcher_data_dir();
    fs::remove_all(data, ec);
    ::rmdir(data.parent_path().c_str());
  }
  if (dir) {
    const fs::path uninstaller = uninstaller_in(*dir);
    std::error_code c1, c2;
    const auto here = fs::canonical(self->parent_path(), c1);
    const auto there = fs::canonical(*dir, c2);
    if ((c1 && c2) || (!c1 && !c2 && here == there)) {
      std::lock_guard lock(mode.pending_mutex);
      mode.pending_self_delete.emplace(uninstaller, *dir);
      mode.pending_empty_folders = made;  // they hold the install folder
    } else {
      remove_file(uninstaller);
      ::rmdir(dir->c_str());
      remove_empty_folders(made);
    }
  } else {
    remove_empty_folders(made);
  }

  pacer.advance(4);
  return {};
}

void run_pending_self_delete(Mode& mode) {
  std::lock_guard lock(mode.pending_mutex);
  if (!mode.pending_self_delete) return;
  auto [file, folder] = std::move(*mode.pending_self_delete);
  mode.pending_self_delete.reset();
  ::unlink(file.c_str());
  ::rmdir(folder.c_str());
  remove_empty_folders(std::move(mode.pending_empty_folders));
  mode.pending_empty_folders.clear();
}

}  // namespace mv::setup
