#pragma once
// Removing what the launcher wrote into a game folder: the one removal the
// launcher's game uninstall (uninstall_game in commands.h) and the setup
// program's game removal share.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "mv/base/expected.h"
#include "mv/base/json.h"
#include "mv/platform/fs.h"

namespace mv {

struct App;

// Walks `folder` without following links: deletes partial downloads
// (is_partial_name: "<name>.mvpart" in exactly this letter case, of a name
// spelled as the launcher places files, is_placed_spelling; a link of such
// a name is removed as a link) and appends every real sub-folder to
// `list`, each after its own sub-folders. A folder of such a name is walked
// like any other; links to folders are neither entered nor listed.
void sweep_partials(const std::filesystem::path& folder, std::vector<std::filesystem::path>& list);

// What a game folder text from the settings allows, taken in its plain form
// (removable_folder: not relative, no ".." part, not the root):
//   removable: a real folder (not a link) holding a real ".mvlauncher"
//              folder. The launcher writes the index before it places any
//              file, so only such a folder can hold anything of its own.
//   unmarked:  a real folder without ".mvlauncher": nothing in it is the
//              launcher's, and nothing in it is touched.
//   gone:      nothing at that path any more.
//   refused:   anything else (a relative text, a ".." part, the root, a
//              link, not a folder, a ".mvlauncher" that is a link or a
//              file): never touched nor followed.
enum class GameFolder { removable, unmarked, gone, refused };
struct CheckedGameFolder {
  GameFolder verdict = GameFolder::refused;
  std::filesystem::path folder;  // the plain form; empty when refused
};
CheckedGameFolder check_game_folder(std::string_view stored);

// The player's sentence for a refused game folder.
std::string refused_game_folder_text(std::string_view stored);

// The player's sentence for an unmarked game folder that is not empty.
std::string unmarked_game_folder_text(std::string_view stored);

// The player's sentence for a folder of a game (`at`; the game's folder
// itself when `game_folder`) that was moved or replaced while the game was
// being removed, saying what stands at its path now (`now`, looked at
// without following a link) and what the player can do.
std::string changed_while_removed_text(const std::filesystem::path& at, platform::FileStat::Kind now,
                                       bool game_folder);

// Called after each file or folder the removal deleted (tests use it to
// cut a removal short at a known point).
using RemovalStep = std::function<void()>;

// Removes from a removable game folder what the launcher wrote: the indexed
// files (keys that pass the path check, never through a link), partial
// downloads, the sub-folders left empty (deepest first), then the index
// folder and last the game folder itself when empty. A name that cannot be
// removed is skipped; a folder that cannot be opened is not: everything
// else goes, but the index folder stays and the error names that folder
// ("cannot open <folder>: <reason>"), or says what stands there now when it
// was moved or replaced meanwhile (changed_while_removed_text). The index
// folder goes only after everything it vouches for, so a removal cut short
// or failed at any point leaves a folder that is still removable (or one
// holding nothing of the launcher's), and running it again finishes it.
// The game folder itself goes last through the games folder that held it
// when the removal began, only when it is still the folder that was
// emptied; when something else stands at its name by then, that is left
// and the sentence names it.
Status remove_game_files(const std::filesystem::path& folder, const RemovalStep& after_each = {});

// For an unmarked or gone folder: removes the folder itself when it is
// empty, through the folder that holds it, never through a link; nothing
// inside is touched.
void remove_unmarked_folder(const std::filesystem::path& folder);

// The uninstall command with a hook into its removal (see RemovalStep).
Expected<Json> uninstall_game(App& app, const std::string& id, const RemovalStep& after_each);

}  // namespace mv
