#pragma once
// Removing the launcher, optionally its settings and the games it installed.
#include <filesystem>
#include <string>
#include <vector>

#include "mv/base/expected.h"
#include "setup.h"

namespace mv::setup {

struct UninstallOpts {
  bool remove_settings = false;
  bool remove_games = false;
};

// What may be done with a game folder from the settings, taken in its
// plain form (plain_folder: "//", "." parts and a trailing "/" dropped).
//   removable: absolute, no ".." part, not the root, a real folder (not a
//              link) holding a real ".mvlauncher" folder;
//   gone:      such a path that names nothing any more;
//   refused:   anything else. It is never touched nor followed, and the
//              game stays in the settings.
enum class GameFolder { removable, gone, refused };
GameFolder check_game_folder(const std::filesystem::path& folder);

// Removes what the launcher wrote into a game folder (by its index), its
// partial downloads and the folders left empty. Keeps everything else.
void remove_game_files(const std::filesystem::path& folder);

// `kept_games`, when given, receives the ids of the games whose folders
// were refused (they stay in the settings).
Status uninstall(const SetupEnv& env, Mode& mode, const UninstallOpts& opts,
                 std::vector<std::string>* kept_games = nullptr);

// At program exit: delete the uninstaller and its folder (if empty) when
// the uninstall asked for it.
void run_pending_self_delete(Mode& mode);

}  // namespace mv::setup
