#pragma once
// Removing what the launcher wrote into a game folder (uninstall_game in
// commands.h is the command).
#include <filesystem>
#include <string>
#include <vector>

#include "mv/base/expected.h"

namespace mv {

// Walks `folder` without following links: deletes partial downloads
// (is_partial_name: "<name>.mvpart" in exactly this letter case; a link of
// such a name is removed as a link) and appends every real sub-folder to
// `list`, each after its own sub-folders. A folder of such a name is walked
// like any other; links to folders are neither entered nor listed. The game
// uninstall and the setup program's game removal both sweep with this.
void sweep_partials(const std::filesystem::path& folder, std::vector<std::filesystem::path>& list);

// The game folder the uninstall works in: the plain form of the stored
// folder text (see removable_folder: not relative, no ".." part, not the
// root). Otherwise the sentence for the player.
Expected<std::filesystem::path> check_game_folder(const std::string& path);

// Everything after the game has been forgotten: indexed files (only keys
// that pass the path check, never through a link), the index folder,
// partial downloads, then the folders left empty (deepest first) and the
// game folder itself when empty. Failures are skipped.
void remove_game_files(const std::filesystem::path& folder);

}  // namespace mv
