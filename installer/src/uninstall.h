#pragma once
// Removing the launcher, optionally its settings and the games it installed.
#include <filesystem>
#include <string>
#include <vector>

#include "mv/core/expected.h"
#include "setup.h"

namespace mv::setup {

struct UninstallOpts {
  bool remove_settings = false;
  bool remove_games = false;
};

// Deletes partial downloads ("*.mvpart") under `folder` and appends every
// sub-folder to `folders`, children first. Symbolic links are never
// followed or entered; a link named *.mvpart is removed as a link.
void sweep_partials(const std::filesystem::path& folder, std::vector<std::filesystem::path>& folders);

// Whether a game folder from the settings may be touched at all: absolute,
// not the root, a real folder (not a link) holding ".mvlauncher".
bool game_folder_removable(const std::filesystem::path& folder);

// Removes what the launcher wrote into a game folder (by its index), its
// partial downloads and the folders left empty. Keeps everything else.
void remove_game_files(const std::filesystem::path& folder);

Status uninstall(const SetupEnv& env, Mode& mode, const UninstallOpts& opts);

// At program exit: delete the uninstaller and its folder (if empty) when
// the uninstall asked for it.
void run_pending_self_delete(Mode& mode);

}  // namespace mv::setup
