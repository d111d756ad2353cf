// launch: start an installed game and watch it until it ends.
#include "mv/core/launch.h"

#include <algorithm>
#include <optional>
#include <system_error>
#include <thread>

#include "mv/core/commands.h"
#include "mv/core/events.h"
#include "mv/platform/exec_bits.h"
#include "mv/platform/fs.h"
#include "mv/platform/process.h"

namespace mv {
namespace {

// Waits for the game to end, takes it out of the running set, then says so.
void game_exit_watcher(std::shared_ptr<App> app, std::shared_ptr<Host> host, platform::Process process,
                       std::string id) {
  const std::optional<int> code = process.wait();
  {
    std::lock_guard lock(app->running_mutex);
    app->running.erase(id);
  }
  host->emit(events::kExited, events::exited(id, code ? std::optional<std::int32_t>(*code) : std::nullopt));
}

}  // namespace

std::vector<std::string> split_launch_args(std::string_view text) {
  // Quotes, spaces and tabs are ASCII, and UTF-8 never uses ASCII bytes
  // inside a longer sequence, so walking bytes splits like walking
  // characters.
  std::vector<std::string> out;
  std::string token;
  bool quoted = false;
  for (char c : text) {
    if (c == '"') {
      quoted = !quoted;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (!token.empty()) out.push_back(std::move(token));
      token.clear();
    } else {
      token += c;
    }
  }
  if (!token.empty()) out.push_back(std::move(token));
  return out;
}

std::filesystem::path game_exe_path(const std::string& path, const std::string& exe) {
  std::string rel = exe;
  std::replace(rel.begin(), rel.end(), '\\', '/');
  std::filesystem::path exe_path(rel);
  if (exe_path.is_absolute()) return exe_path;
  return std::filesystem::path(path) / exe_path;
}

Expected<Json> launch_game(const std::shared_ptr<App>& app, const std::shared_ptr<Host>& host,
                           const std::string& id) {
  {
    std::lock_guard lock(app->jobs_mutex);
    if (app->jobs.count(id)) return err("Wait for the update to finish.");
  }
  {
    std::lock_guard lock(app->running_mutex);
    if (app->running.count(id)) return err("The game is already running.");
  }
  GameLocal game;
  std::string on_launch;
  {
    std::lock_guard lock(app->settings_mutex);
    auto it = app->settings.games.find(id);
    if (it == app->settings.games.end()) return err("not installed");
    game = it->second;
    on_launch = app->settings.on_launch;
  }
  if (game.version.empty() || game.exe.empty()) return err("The game is not fully installed.");

  const auto exe = game_exe_path(game.path, game.exe);
  std::vector<std::string> args = game.exe_args;
  for (auto& a : split_launch_args(game.args)) args.push_back(std::move(a));

  // Downloaded files carry no permissions; the executable may also have
  // been replaced by hand since the install. Only a file inside the game
  // folder is ours to change. A failure shows up below as the start's own
  // error.
  const bool inside_folder = game.exe.front() != '/' && game.exe.front() != '\\';
  if (inside_folder) (void)platform::make_executable(exe);
  platform::Process process;
  if (auto ec = platform::start_process(exe, args, game.path, process))
    return err("could not start " + exe.string() + ": " + platform::os_error_text(ec));

  {
    std::lock_guard lock(app->running_mutex);
    app->running.insert(id);
  }
  host->emit(events::kLaunched, events::launched(id));

  if (on_launch == "close")
    host->exit_app(0);
  else if (on_launch == "minimise")
    host->hide_window();

  try {
    std::thread(game_exit_watcher, app, host, std::move(process), id).detach();
  } catch (const std::system_error&) {
    // Without a watcher nobody would ever take the game out of the running
    // set; let it go now so the player is not locked out of it.
    {
      std::lock_guard lock(app->running_mutex);
      app->running.erase(id);
    }
    host->emit(events::kExited, events::exited(id, std::nullopt));
  }
  return Json(nullptr);
}

}  // namespace mv
