#pragma once
// Removing the launcher, optionally its settings and the games it installed.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "mv/base/expected.h"
#include "setup.h"

namespace mv::setup {

struct UninstallOpts {
  bool remove_settings = false;
  bool remove_games = false;
};

// Removes one game listed in the launcher's settings with the launcher's
// own game removal (mv::check_game_folder, mv::remove_game_files). True when
// the game may leave the settings: its folder text is empty, nothing is
// there any more, or the launcher's files were removed. False when the
// folder was left alone: refused, or a folder holding no index folder that
// is not empty (nothing in it is the launcher's); and when the removal
// could not reach all of it (a folder that cannot be opened).
// `before_first_file`, when given, is called before anything of a folder
// holding the launcher's files goes; when it gives false nothing is removed
// (and the answer is false). `after_each` is called after each file or
// folder removed.
bool remove_listed_game(const std::string& path, const std::function<bool()>& before_first_file = {},
                        const std::function<void()>& after_each = {});

// `kept_games`, when given, receives the ids of the games whose folders
// were left alone (they stay in the settings).
Status uninstall(const SetupEnv& env, Mode& mode, const UninstallOpts& opts,
                 std::vector<std::string>* kept_games = nullptr);

// At program exit: delete the uninstaller and its folder (if empty) when
// the uninstall asked for it.
void run_pending_self_delete(Mode& mode);

}  // namespace mv::setup
