#pragma once
// Paths that come from the server (manifest entries) or from an index are
// relative texts whose components are separated by "/" or "\". Nothing is
// joined to a game folder before it passed is_safe_rel_path.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <deque>
#include <unordered_map>
#include <unordered_set>

#include "mv/base/expected.h"
#include "mv/platform/fs.h"

namespace mv {

// False for: the empty text; a leading "/" or "\"; any ":" (drive letters,
// streams); a NUL character; a component that is exactly "." or ".."; a text
// beginning with ".mvlauncher" in any letter case (the index folder).
// Empty components ("a//b", "a/") are allowed.
bool is_safe_rel_path(std::string_view rel);

// The launcher's partial downloads are named "<file>.mvpart", beside the
// file (see partial_path).
inline constexpr std::string_view kPartSuffix = ".mvpart";

// The partial-download name has two uses, with two letter-case rules:
//
// is_partial_name: a name the launcher itself gives a partial download:
// something, then ".mvpart" in exactly this letter case ("a.mvpart"; not
// ".mvpart", not "NOTES.MVPART", which the launcher never makes). Only these
// are deleted as leftovers (sweep_partials); a player's NOTES.MVPART stays.
bool is_partial_name(std::string_view name);
// ends_in_part_suffix_any_case: a name ending in ".mvpart" in any letter case
// (".mvpart" and "NOTES.MVPART" too). A manifest may not name such a part
// (installable_path_fault): on a file system that ignores letter case it may
// be a partial download's name, or stand where one goes.
bool ends_in_part_suffix_any_case(std::string_view name);

// The longest part (file or folder name, in bytes) a manifest may name: a
// file is downloaded under its name with kPartSuffix appended, and that
// name must fit on the file system too.
inline constexpr std::size_t kLongestInstallablePart = platform::kLongestName - kPartSuffix.size();

// Why a manifest may not name `rel` as one of its files, or "" when it may.
// The one rule for names that the manifest check and the publisher share:
// is_safe_rel_path, well-formed UTF-8, no part ending in ".mvpart" in any
// letter case (on a file system that ignores letter case such a name is a
// partial download's; a folder of that name would stand where one goes),
// and no part longer than kLongestInstallablePart bytes.
std::string_view installable_path_fault(std::string_view rel);

// True when `rel`, a path found on disk (its names joined by "/"), is
// spelled as the launcher spells a file it places: the manifest reader
// takes "\" for a separator, so no name the launcher places holds one, and
// installable_path_fault accepts it. Anything else found on disk is the
// player's, whatever it reads like in normal form ("a\b.txt" is not the
// recorded "a/b.txt").
bool is_placed_spelling(std::string_view rel);

// What stands in the way where a folder of the game goes, as the player's
// sentences name it: "a link", "a file of the player's", or "neither a file
// nor a folder" (a fifo, a device); "a folder" for a folder.
std::string_view thing_in_the_way(platform::FileStat::Kind kind);

// The components joined with "/", empty ones dropped ("a\\b//c/" -> "a/b/c").
// Two manifest entries with the same normal form name the same file.
std::string normal_rel_path(std::string_view rel);

// A set of paths by normal form that copies only the texts not already in
// normal form; the texts given must outlive the set.
class NormalPathSet {
 public:
  explicit NormalPathSet(std::size_t expected = 0) { set_.reserve(expected); }
  // False when a path with the same normal form is in the set already.
  bool insert(std::string_view rel);
  bool contains(std::string_view rel) const;
  // Calls f(normal form) for each path, in no defined order.
  template <class F>
  void for_each(F f) const {
    for (std::string_view p : set_) f(p);
  }

 private:
  std::unordered_set<std::string_view> set_;
  std::deque<std::string> made_;  // normal forms that differ from their text
};

// A folder text in its plain form, the form in which folders are stored: no
// empty part ("a//b"), no "." part and no trailing "/" ("/g//Games/./" ->
// "/g/Games"). ".." parts stay as written: they may pass through a link, so
// only the file system could resolve them. "/" stays "/"; a relative text
// with nothing left is ".".
std::string plain_folder(std::string_view folder);

// The one rule for the folders games go in: the games folder, under which a
// first install makes a game's folder, and that game's folder. Either must
// be a full path without a ".." part: a ".." may pass through a link, so
// only the file system could say where it leads, and it may name the folder
// above, with other games in it. A game's folder must not be the root
// either. An accepted folder is used and stored in its plain form; a game's
// folder made under an accepted games folder is accepted too, so whatever an
// install places an uninstall can remove (removable_folder).
enum class FolderRole { games_folder, game_folder };
// The plain form of `folder`, or the player's sentence naming it.
Expected<std::string> placeable_folder(std::string_view folder, FolderRole role);

// The folder an uninstall may remove a game's files from: the plain form of
// the stored folder text, or nullopt when placeable_folder refuses it as a
// game's folder.
std::optional<std::filesystem::path> removable_folder(std::string_view stored);

// folder / the components of `rel` (either separator). Only for texts that
// passed is_safe_rel_path.
std::filesystem::path join_rel_path(const std::filesystem::path& folder, std::string_view rel);

// True when the components of `p` begin with all those of `base` (a plain
// comparison of the texts; "/a/bc" is not within "/a/b").
bool is_within(const std::filesystem::path& base, const std::filesystem::path& p);

// True when no component of folder/rel that exists on disk is a symbolic
// link leading outside `folder` (links that stay inside are fine). A folder
// that does not exist yet holds no links, so everything stays inside it.
bool stays_inside_folder(const std::filesystem::path& folder, std::string_view rel);

// The same test for many paths of one folder: the folder is resolved once
// and the folders on the way are looked at once each.
class FolderLinkGuard {
 public:
  explicit FolderLinkGuard(const std::filesystem::path& folder);
  // `last`, when given, is what folder/rel itself already is (looked at
  // without following a final link), so it is not looked at again.
  bool inside(std::string_view rel, const platform::FileStat* last = nullptr);

 private:
  enum class State { inside, outside, missing };
  std::filesystem::path base_;  // empty when the folder does not exist
  std::unordered_map<std::string, State> seen_;
};

}  // namespace mv
