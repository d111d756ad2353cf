#pragma once
// The per-game record of installed files: <game folder>/.mvlauncher/index.json.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>

#include "mv/base/expected.h"
#include "mv/core/manifest.h"
#include "mv/platform/folder_tree.h"

namespace mv {

struct IdxFile {
  std::uint64_t size = 0;  // the manifest's size when recorded
  std::string sha256;      // the manifest's digest text, spelled as it was
  std::uint64_t mtime = 0; // mtime_ns of the file when recorded; 0 = unknown
  bool operator==(const IdxFile&) const = default;
};

// An entry that names a path where the launcher may have placed a file
// without vouching for its content (a job that had not verified it yet when
// it ended). The uninstalls remove the file like any other; no job trusts it
// (no manifest digest is empty), so it is hashed or fetched again.
inline IdxFile unverified_entry() { return {}; }

struct Index {
  std::string version;  // last completely installed build; "" until one was
  std::string channel;
  // Keyed by the manifest's path text exactly as the manifest wrote it.
  // Every file the launcher may have placed in the folder is named here,
  // verified or not (unverified_entry), whatever way the last job ended;
  // only a file that a later build keeps but no longer lists leaves (it is
  // the player's from then on).
  std::unordered_map<std::string, IdxFile> files;
  bool empty() const { return version.empty() && channel.empty() && files.empty(); }
  bool operator==(const Index&) const = default;
};

// game_dir / ".mvlauncher" / "index.json"
std::filesystem::path index_path(const std::filesystem::path& game_dir);

// Reads only: an absent index is the empty index; one that exists but
// cannot be read or is invalid is an error (the system's or the reader's
// text), and the file is left as it is.
Expected<Index> read_index(const std::filesystem::path& game_dir);

// The same through the game folder opened (platform::FolderTree): the
// index folder and the file are opened from it without following a link.
// An index folder that is not a folder (a link, a file) gives an error.
Expected<Index> read_index(const platform::FolderTree& game);

// Never fails: read_index, where an index that cannot be read or is invalid
// gives the empty index, after being renamed to "index.json.bad-<UTC time>"
// (kept for the player, never overwritten).
Index load_index(const std::filesystem::path& game_dir);
// The same through the game folder opened: the index is read, and set
// aside, only in the index folder itself, never through a link. When the
// index folder is not a folder (a link, a file) the index is empty and
// nothing is touched (index_folder_fault names it).
Index load_index(const platform::FolderTree& game);

// "" when the game's index folder is a folder or absent; else what stands
// there, for the player: "<folder>/.mvlauncher is a link where the
// launcher keeps the game's records; move it away and try again" (or "a
// file of the player's"...). `folder` is the game folder `game` opened.
std::string index_folder_fault(const platform::FolderTree& game, const std::filesystem::path& folder);

// Written with write_atomic; on failure the old file stays and the error
// is the system's text. The job reports it: an index that cannot be written
// leaves the placed files unknown to a later uninstall.
Status save_index(const std::filesystem::path& game_dir, const Index& index);
// The same through the game folder opened (platform::FolderTree): the
// index folder is made and the file written from it, never through a link.
Status save_index(const platform::FolderTree& game, const Index& index);

// The exact text of index.json: compact, keys in the order version,
// channel, files; each entry size, sha256, mtime; no trailing newline.
std::string index_to_text(const Index& index);

// Object form (unknown keys skipped, a field twice is an error, absent ones
// empty) or array form of up to three elements; entries likewise; a path
// twice in `files` keeps the later one.
Expected<Index> index_from_json(std::string_view text);

// The shape and type rules above for an already parsed document.
Expected<Index> index_from_value(const Json& value);

// Whole nanoseconds since 1970-01-01 UTC; 0 for earlier times.
std::uint64_t mtime_ns(std::filesystem::file_time_type t);

// True when the file on disk (already known to be a regular file of the
// manifest's size) may be trusted without hashing: the entry is present and
// its digest text (byte for byte), size and mtime all match.
bool index_entry_matches(const IdxFile* entry, const MFile& file, std::uint64_t disk_mtime_ns);
bool index_entry_matches(const IdxFile* entry, const MFile& file, std::filesystem::file_time_type disk_time);

}  // namespace mv
