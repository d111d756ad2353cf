/*
 * Turns host command calls, chosen by name, into setup actions and answers each one through its
 * Reply. Arguments are checked first; StructArg reads an options value given either as an object
 * or as an array, and its error texts name the command and key. install and uninstall go through
 * run_exclusive, which uses the Mode's shared busy flag so that only one of them runs at a time.
 * The flag is cleared before the reply is sent. pick_folder relies on the two path helpers to
 * choose where the folder chooser opens and what path is sent back.
 */
#include "commands.h"

#include <system_error>

#include "install.h"
#include "known_paths.h"
#include "mv/base/command_args.h"
#include "state.h"
#include "uninstall.h"

namespace mv::setup {
namespace {

namespace fs = std::filesystem;

// Reads a struct argument given as an object (members by name) or an
// array (members in order). Extra members are ignored.
class StructArg {
 public:
  StructArg(std::string_view command, std::string_view key, const Json& value, std::vector<std::string_view> fields)
      : command_(command), key_(key), value_(value), fields_(std::move(fields)) {}

  // For an object the field is looked up by name, and for an array by position; any other JSON
  // type fails with a type error. Extra members are never read.
  Expected<const Json*> field(std::size_t i) const {
    if (value_.is_object()) {
      // The index i must be below the number of field names; the callers in this file only pass 0
      // to 3, or 0 to 1, matching their lists.
      auto it = value_.find(std::string(fields_[i]));
      if (it == value_.end()) return fail("missing field `" + std::string(fields_[i]) + "`");
      return &*it;
    }
    if (value_.is_array()) {
      if (i >= value_.size())
        return fail("invalid length " + std::to_string(value_.size()) + ", expected struct with " +
                    std::to_string(fields_.size()) + " elements");
      return &value_[i];
    }
    return fail(json::type_error(value_, "struct").message);
  }
  // A missing-field error already carries the command and key, so it is passed on as it is; a
  // wrong value type is wrapped with fail so that it gains them.
  Expected<std::string> string(std::size_t i) const {
    auto v = field(i);
    if (!v) return err(v.error());
    auto s = json::read_string(**v);
    if (!s) return fail(s.error());
    return s;
  }
  Expected<bool> boolean(std::size_t i) const {
    auto v = field(i);
    if (!v) return err(v.error());
    auto b = json::read_bool(**v);
    if (!b) return fail(b.error());
    return b;
  }
  // Every argument error in this file goes through invalid_arg_text with the same command and key.
  Error fail(const std::string& reason) const { return err(invalid_arg_text(command_, key_, reason)); }

 private:
  std::string_view command_, key_;
  // This is only a reference, so the Json value must outlive the StructArg.
  const Json& value_;
  std::vector<std::string_view> fields_;
};

Expected<InstallOpts> read_install_opts(const Json& opts) {
  StructArg a("install", "opts", opts, {"dir", "games_root", "desktop", "autostart"});
  // An object may carry extra members, but an array longer than the field list is refused here; a
  // shorter array fails at the first position it lacks.
  if (opts.is_array() && opts.size() > 4) return a.fail("invalid length " + std::to_string(opts.size()) + ", expected struct InstallOpts with 4 elements");
  InstallOpts o;
  auto dir = a.string(0);
  if (!dir) return err(dir.error());
  auto root = a.string(1);
  if (!root) return err(root.error());
  auto desktop = a.boolean(2);
  if (!desktop) return err(desktop.error());
  auto autostart = a.boolean(3);
  if (!autostart) return err(autostart.error());
  return InstallOpts{*dir, *root, *desktop, *autostart};
}

Expected<UninstallOpts> read_uninstall_opts(const Json& opts) {
  StructArg a("uninstall", "opts", opts, {"remove_settings", "remove_games"});
  if (opts.is_array() && opts.size() > 2) return a.fail("invalid length " + std::to_string(opts.size()) + ", expected struct UninstallOpts with 2 elements");
  auto settings = a.boolean(0);
  if (!settings) return err(settings.error());
  auto games = a.boolean(1);
  if (!games) return err(games.error());
  return UninstallOpts{*settings, *games};
}

// Turns a Status into the null JSON the host expects on success, or passes its error along.
Expected<Json> done(Status st) {
  if (!st) return err(st.error());
  return Json(nullptr);
}

// Runs install or uninstall on a worker, refusing a second one while one runs.
void run_exclusive(const std::shared_ptr<SetupEnv>& env, const std::shared_ptr<Mode>& mode, Reply reply,
                   std::function<Expected<Json>()> body) {
  // exchange sets busy and returns the old value. If it was already true, another run holds the
  // flag, so this call gets kBusyText and its body never runs.
  if (mode->busy.exchange(true)) {
    reply(err(std::string(kBusyText)));
    return;
  }
  // The task holds its own shared_ptr to mode, so the flag stays alive after the caller has
  // returned.
  auto task = [mode, reply, body = std::move(body)] {
    Expected<Json> result = Json(nullptr);
    // An exception from the body becomes an error reply, so busy is still cleared and reply is
    // still called exactly once.
    try {
      result = body();
    } catch (const std::exception& e) {
      result = err(e.what());
    }
    // busy is cleared before the reply, so a client reacting to the reply can start the next run
    // at once.
    mode->busy = false;
    reply(std::move(result));
  };
  // Without spawn_task the work runs inline, and reply is called before run_exclusive returns.
  if (env->spawn_task)
    env->spawn_task(std::move(task));
  else
    task();
}

}  // namespace

// Walks up the path until a folder reads. For example, "/home/u/a/b" where only "/home/u" reads
// gives "/home/u". It stops with an empty path at the root, whose parent is itself, or at a
// relative path with no parent left.
fs::path picker_start_folder(const std::string& start) {
  fs::path p = start;
  while (!p.empty()) {
    if (metadata_readable(p)) return p;
    if (!p.has_parent_path() || p.parent_path() == p) return {};
    p = p.parent_path();
  }
  return {};
}

// For example, "/x/Games" with append gives "/x/Games/" followed by kProductName, while a path
// already ending in kProductName, with or without a trailing slash, is returned unchanged.
std::string picked_folder_result(const std::string& chosen, bool append) {
  if (!append) return chosen;
  fs::path p = chosen;
  if (p.filename() == kProductName) return chosen;
  // A trailing slash leaves an empty filename, so the check looks at the parent instead; the root
  // path is excluded here.
  if (p.filename().empty() && p.has_parent_path() && p != p.root_path() && p.parent_path().filename() == kProductName)
    return chosen;  // "/x/Morvanta Launcher/"
  return (p / std::string(kProductName)).string();
}

bool invoke_handler(const std::shared_ptr<SetupEnv>& env, const std::shared_ptr<Mode>& mode,
                    std::string_view name, const Json& args, Reply reply) {
  CommandArgs a(name, args);
  // get_state is answered at once, on the caller's thread.
  if (name == "get_state") {
    reply(get_state(*env, *mode));
    return true;
  }
  if (name == "finish") {
    auto launch = a.boolean("launch");
    if (!launch) {
      reply(err(launch.error()));
      return true;
    }
    // The launcher starts only when an install is found and the host supplied start_launcher;
    // exit_app is called whether or not it starts.
    if (*launch) {
      if (auto existing = find_existing_install(); existing && env->start_launcher)
        env->start_launcher(launcher_exe_in(existing->dir), existing->dir);
    }
    if (env->exit_app) env->exit_app(0);
    reply(Json(nullptr));
    return true;
  }
  if (name == "install" || name == "uninstall") {
    // opts is taken as any JSON value here; read_install_opts and read_uninstall_opts then check
    // its shape.
    auto opts = a.any("opts");
    if (!opts) {
      reply(err(opts.error()));
      return true;
    }
    if (name == "install") {
      auto o = read_install_opts(*opts);
      if (!o) {
        reply(err(o.error()));
        return true;
      }
      run_exclusive(env, mode, std::move(reply), [env, o = *o] { return done(install(*env, o)); });
    } else {
      auto o = read_uninstall_opts(*opts);
      if (!o) {
        reply(err(o.error()));
        return true;
      }
      run_exclusive(env, mode, std::move(reply), [env, mode, o = *o]() -> Expected<Json> {
        // kept and why are filled side by side, so why[i] gives the reason for kept[i].
        std::vector<std::string> kept, why;
        if (auto st = uninstall(*env, *mode, o, &kept, &why); !st) return err(st.error());
        // Null when every listed game went; otherwise the games left alone,
        // and for each the sentence saying why.
        if (kept.empty()) return Json(nullptr);
        Json reasons = Json::object();
        // If a game name appears twice in kept, the object keeps only its last reason.
        for (std::size_t i = 0; i < kept.size(); ++i) reasons[kept[i]] = why[i];
        return Json{{"kept_games", kept}, {"kept_why", std::move(reasons)}};
      });
    }
    return true;
  }
  if (name == "pick_folder") {
    auto start = a.string("start");
    // The comma operator sends the error reply and then returns true.
    if (!start) return reply(err(start.error())), true;
    auto title = a.string("title");
    if (!title) return reply(err(title.error())), true;
    auto append = a.boolean("append");
    if (!append) return reply(err(append.error())), true;
    // Values are captured by copy because the task may run later on a worker, after the arguments
    // are gone.
    auto task = [env, start = *start, title = *title, append = *append, reply] {
      std::optional<std::string> chosen;
      // With no choose_folder, or when the chooser returns nothing, the reply is null.
      if (env->choose_folder) chosen = env->choose_folder(picker_start_folder(start), title);
      if (!chosen) return reply(Json(nullptr));
      reply(Json(picked_folder_result(*chosen, append)));
    };
    if (env->spawn_task)
      env->spawn_task(std::move(task));
    else
      task();
    return true;
  }
  // Only an unknown name returns false; every known name has been answered, or will be answered by
  // its task.
  return false;
}

}  // namespace mv::setup
