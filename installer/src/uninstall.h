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
// own game removal (mv::check_game_folder, mv::remove_game_files). Success
// when the game may leave the settings: its folder text is empty, nothing
// is there any more, or the launcher's files were removed. Otherwise the
// player's sentence for why the folder was left (alone or partly removed):
// refused, a folder holding no index folder that is not empty (nothing in
// it is the launcher's), a folder that could not be reached or was moved or
// replaced meanwhile (the launcher's own sentences).
// `before_first_file`, when given, is called before anything of a folder
// holding the launcher's files goes; when it fails nothing is removed and
// its error is the answer. `after_each` is called after each file or
// folder removed.
Status remove_listed_game(const std::string& path, const std::function<Status()>& before_first_file = {},
                          const std::function<void()>& after_each = {});

// `kept_games`, when given, receives the ids of the games whose folders
// were left (they stay in the settings), and `kept_why` the sentence for
// each, in the same order.
Status uninstall(const SetupEnv& env, Mode& mode, const UninstallOpts& opts,
                 std::vector<std::string>* kept_games = nullptr, std::vector<std::string>* kept_why = nullptr);

// At program exit: delete the uninstaller and its folder (if empty) when
// the uninstall asked for it.
void run_pending_self_delete(Mode& mode);

}  // namespace mv::setup
