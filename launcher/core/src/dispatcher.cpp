// The launcher's seventeen commands: argument reading, routing, and the
// bodies that are small enough to live here.
#include "mv/core/dispatcher.h"

#include <array>
#include <optional>
#include <set>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>

#include "mv/base/command_args.h"
#include "mv/core/commands.h"
#include "mv/core/game_info.h"
#include "mv/core/job.h"
#include "mv/core/path_check.h"
#include "mv/core/settings.h"
#include "mv/core/url.h"
#include "mv/core/version.h"
#include "mv/platform/autostart.h"
#include "mv/platform/paths.h"

namespace mv {
namespace {

using AppPtr = std::shared_ptr<App>;
using HostPtr = std::shared_ptr<Host>;

// Commands with nothing to answer reply with JSON null.
Expected<Json> null_reply() { return Json(nullptr); }

// ---- bodies of the commands that live here ----

Expected<Json> quit(Host& host) {
  // The null reply is returned after the host has been asked to exit with code 0.
  host.exit_app(0);
  return null_reply();
}

// An unknown id is ignored and still answers null; a known one only gets its flag set to true
// under jobs_mutex, and what the job does with it is up to the job.
Expected<Json> pause(App& app, const std::string& id) {
  std::lock_guard lock(app.jobs_mutex);
  if (auto it = app.jobs.find(id); it != app.jobs.end()) it->second->store(true);
  return null_reply();
}

// The three locks are taken one after the other, each released before the next, so no two are ever
// held at once; the reply is built from these copies.
Expected<Json> get_info(const AppPtr& app, Host& host) {
  Settings copy;
  {
    std::lock_guard lock(app->settings_mutex);
    copy = app->settings;
  }
  Json running = Json::array();
  {
    std::lock_guard lock(app->running_mutex);
    for (const auto& id : app->running) running.push_back(id);
  }
  Json jobs = Json::array();
  // Ids of jobs under way, handed to kept_wanted together with the games.
  std::set<std::string> working;
  {
    std::lock_guard lock(app->jobs_mutex);
    for (const auto& [id, flag] : app->jobs) {
      jobs.push_back(id);
      working.insert(id);
    }
  }
  // What unfinished installs keep is measured in the background; the disk
  // is looked at with no lock held.
  const auto kept = kept_figures(app, host, kept_wanted(copy.games, working));
  Json games = Json::object();
  for (const auto& [id, game] : copy.games) {
    auto figure = kept.find(id);
    // A game with no measured figure gets std::nullopt for it.
    games[id] = game_info(game, figure != kept.end() ? std::optional(figure->second) : std::nullopt);
  }
  return Json{{"version", product_version()}, {"server", server_base_url()},
              {"settings", settings_to_value(copy)}, {"games", std::move(games)},
              {"running", std::move(running)},       {"jobs", std::move(jobs)}};
}

// The patch is merged key by key onto the current settings as JSON, then parsed back. The "games"
// key is always skipped, so a patch cannot replace the game list. A patch that is not an object
// changes nothing but still goes through validation and saving. For example,
// {"autostart":true,"games":{}} changes only autostart.
Expected<Json> save_settings(App& app, const Json& patch) {
  {
    std::lock_guard lock(app.settings_mutex);
    Json merged = settings_to_value(app.settings);
    if (merged.is_object() && patch.is_object()) {
      for (const auto& [key, value] : patch.items()) {
        if (key != "games") merged[key] = value;
      }
    }
    auto next = settings_from_value(merged);
    // A patch that fails validation returns its error before anything is assigned, so the settings
    // stay as they were and nothing is saved.
    if (!next) return err(next.error());
    // The games-folder check runs only when the patch names install_root. An unchanged stored root
    // is not rechecked, but it is still turned into its plain form on the next line.
    if (patch.is_object() && patch.contains("install_root")) {
      auto root = placeable_folder(next->install_root, FolderRole::games_folder);
      if (!root) return err(root.error());
    }
    next->install_root = plain_folder(next->install_root);
    const bool was_on = app.settings.autostart;
    app.settings = std::move(*next);
    // The start-at-sign-in entry follows the setting; its failures are
    // ignored, the setting is saved regardless.
    if (app.settings.autostart != was_on) {
      if (app.settings.autostart) {
        (void)platform::enable_autostart(platform::current_exe());
      } else {
        (void)platform::disable_autostart();
      }
    }
  }
  // Saving happens after settings_mutex is released.
  persist_settings(app);
  return null_reply();
}

// An unknown id changes nothing, but the settings are still saved and the reply is still null.
Expected<Json> set_game_args(App& app, const std::string& id, const std::string& args) {
  {
    std::lock_guard lock(app.settings_mutex);
    if (auto it = app.settings.games.find(id); it != app.settings.games.end()) it->second.args = args;
  }
  persist_settings(app);
  return null_reply();
}

// ---- routing ----

enum class Kind { sync, async };

using Body = Expected<Json> (*)(const AppPtr&, const HostPtr&, const CommandArgs&);

// `body` is null only for pick_folder, whose reply comes later from the host; invoke_handler
// branches on that.
struct Command {
  std::string_view name;
  Kind kind;
  Body body;
};

// Runs `body` with the text argument `key`, or answers the argument error.
template <class F>
Expected<Json> with_string(const CommandArgs& a, std::string_view key, F&& body) {
  // The argument error from CommandArgs is passed through unchanged, and `body` is not called.
  auto value = a.string(key);
  if (!value) return err(value.error());
  return body(*value);
}

// invoke_handler searches the table by name. Sync bodies run on the caller's thread; async ones
// run through host->spawn_task.
constexpr std::array kCommands{
    Command{"quit", Kind::sync, [](const AppPtr&, const HostPtr& host, const CommandArgs&) { return quit(*host); }},
    Command{"pause", Kind::sync,
            [](const AppPtr& app, const HostPtr&, const CommandArgs& a) {
              // An "id" that is missing or not text is answered with the argument error, and pause
              // is never reached.
              return with_string(a, "id", [&](const std::string& id) { return pause(*app, id); });
            }},
    Command{"launch", Kind::sync,
            [](const AppPtr& app, const HostPtr& host, const CommandArgs& a) {
              return with_string(a, "id", [&](const std::string& id) { return launch_game(app, host, id); });
            }},
    Command{"install", Kind::sync,
            [](const AppPtr& app, const HostPtr& host, const CommandArgs& a) -> Expected<Json> {
              // Keys are read in the listed order: the first bad one is reported.
              auto id = a.string("id");
              // Each key is read only after the one before it succeeded, so a request with several
              // bad keys reports only the first in this order.
              if (!id) return err(id.error());
              auto folder = a.string("folder");
              if (!folder) return err(folder.error());
              auto channel = a.string("channel");
              if (!channel) return err(channel.error());
              auto manifest = a.string("manifest");
              if (!manifest) return err(manifest.error());
              auto force = a.boolean("force");
              if (!force) return err(force.error());
              return start_job(app, host, *id, *folder, *channel, *manifest, *force);
            }},
    Command{"get_info", Kind::sync,
            [](const AppPtr& app, const HostPtr& host, const CommandArgs&) { return get_info(app, *host); }},
    Command{"open_url", Kind::sync,
            [](const AppPtr&, const HostPtr&, const CommandArgs& a) {
              // The URL is passed to open_url as received.
              return with_string(a, "url", [&](const std::string& url) { return open_url(url); });
            }},
    Command{"uninstall", Kind::sync,
            [](const AppPtr& app, const HostPtr&, const CommandArgs& a) {
              // The id is passed to uninstall_game as received; the hook-taking overload in
              // uninstall.h is not used here.
              return with_string(a, "id", [&](const std::string& id) { return uninstall_game(*app, id); });
            }},
    Command{"fetch_json", Kind::async,
            [](const AppPtr&, const HostPtr&, const CommandArgs& a) {
              // fetch_json runs as an async task because it waits on the network.
              return with_string(a, "url", [&](const std::string& url) { return fetch_json(url); });
            }},
    Command{"get_catalog", Kind::async,
            [](const AppPtr&, const HostPtr&, const CommandArgs&) { return get_catalog(); }},
    // pick_folder replies from the host's dialog; see invoke_handler.
    Command{"pick_folder", Kind::async, nullptr},
    Command{"open_folder", Kind::sync,
            [](const AppPtr& app, const HostPtr&, const CommandArgs& a) {
              return with_string(a, "id", [&](const std::string& id) { return open_folder(*app, id); });
            }},
    Command{"hide_to_tray", Kind::sync,
            [](const AppPtr&, const HostPtr& host, const CommandArgs&) {
              // The window is hidden and the reply is null.
              host->hide_window();
              return null_reply();
            }},
    Command{"save_settings", Kind::sync,
            [](const AppPtr& app, const HostPtr&, const CommandArgs& a) -> Expected<Json> {
              // "patch" is read as any JSON value; save_settings decides what a non-object means.
              auto patch = a.any("patch");
              if (!patch) return err(patch.error());
              return save_settings(*app, *patch);
            }},
    Command{"set_game_args", Kind::sync,
            [](const AppPtr& app, const HostPtr&, const CommandArgs& a) {
              // "id" is read before "args", so a missing id is the error reported even when args
              // is bad too.
              return with_string(a, "id", [&](const std::string& id) {
                return with_string(a, "args", [&](const std::string& args) { return set_game_args(*app, id, args); });
              });
            }},
    Command{"self_update_check", Kind::async,
            [](const AppPtr& app, const HostPtr&, const CommandArgs&) { return self_update_check(*app); }},
    Command{"self_update_download", Kind::async,
            [](const AppPtr& app, const HostPtr& host, const CommandArgs&) {
              return self_update_download(app, host);
            }},
    Command{"self_update_apply", Kind::sync,
            [](const AppPtr& app, const HostPtr& host, const CommandArgs&) { return self_update_apply(app, host); }},
};

// The "start" text is required. The reply is moved into the dialog's callback and sent from there,
// as the chosen folder text or as null when the dialog gives back no choice.
void pick_folder(const HostPtr& host, const Json& args, Reply reply) {
  CommandArgs a("pick_folder", args);
  auto start = a.string("start");
  if (!start) return reply(err(start.error()));
  host->pick_folder(*start, [reply = std::move(reply)](std::optional<std::string> chosen) {
    reply(chosen ? Json(*chosen) : Json(nullptr));
  });
}

}  // namespace

// Returns false for an unknown name without calling `reply`. Otherwise it returns true: a sync
// command has already replied, while an async command replies later from its task.
bool invoke_handler(const std::shared_ptr<App>& app, const std::shared_ptr<Host>& host, std::string_view name,
                    const Json& args, Reply reply) {
  const Command* command = nullptr;
  for (const auto& c : kCommands) {
    // There is no break, so the last entry of that name would win; names in kCommands do not
    // repeat.
    if (c.name == name) command = &c;
  }
  if (!command) return false;

  if (command->kind == Kind::sync) {
    reply(command->body(app, host, CommandArgs(command->name, args)));
    return true;
  }
  // Asynchronous: the task owns copies of everything it needs.
  host->spawn_task([app, host, command, args = Json(args), reply = std::move(reply)]() mutable {
    // Only pick_folder has a null body; here the reply is deferred once more, to the host's dialog
    // callback.
    if (!command->body) return pick_folder(host, args, std::move(reply));
    reply(command->body(app, host, CommandArgs(command->name, args)));
  });
  return true;
}

}  // namespace mv
