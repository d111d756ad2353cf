#pragma once
// Working inside one folder through open folder handles, never by whole
// paths: what removes files from a game folder uses this, so that a folder
// swapped for a link at any moment (by the game, a sync tool, anything of
// the player's) makes a removal stop or skip, never reach outside.
#include <filesystem>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include "mv/platform/fs.h"

namespace mv::platform {

// One folder, opened once, worked in by paths relative to it: "/"-separated
// with no empty, "." or ".." part ("" is the folder itself; anything else
// gives errc::invalid_argument). Every folder on the way to a name is opened
// from the one above it without following a link (a link on the way gives
// errc::not_a_directory or errc::too_many_symbolic_link_levels), and a name
// is removed through the folder that holds it. A folder opened once keeps
// its handle for the next name in it, so removing many files of one folder
// opens it once. Move-only; not for two threads at once.
class FolderTree {
 public:
  // What a walk reports of one name.
  class Entry {
   public:
    const std::string& rel;  // relative to the tree's folder
    std::string_view name;   // the last part of rel
    FileStat::Kind kind;     // what the name itself is (a link is a link)
    // Removes this name through the folder that holds it: a folder only
    // when it is empty, anything else as itself (as remove_non_folder).
    std::error_code remove() const;

   private:
    friend class FolderTree;
    Entry(const std::string& r, std::string_view n, FileStat::Kind k, int parent)
        : rel(r), name(n), kind(k), parent_(parent) {}
    int parent_;
  };

  FolderTree() = default;
  FolderTree(FolderTree&&) noexcept = default;
  FolderTree& operator=(FolderTree&&) noexcept = default;

  // Opens the folder `root`; a link at `root` itself is refused
  // (errc::too_many_symbolic_link_levels), as is anything but a folder.
  static std::error_code open(const std::filesystem::path& root, FolderTree& out);

  bool is_open() const { return root_.is_open(); }

  // What `rel` names, not following a link anywhere on the way or at the
  // name itself; Kind::missing also when a folder on the way is a link.
  FileStat stat(std::string_view rel) const;

  // Calls f(name) for each name in the folder `rel` ("." and ".." left out),
  // in no defined order.
  std::error_code for_each_name(std::string_view rel, const std::function<void(std::string_view)>& f) const;

  // What a walk or a removal could not do, and where: `rel` names it,
  // relative to the tree's folder. `unreached` when it is a folder that
  // could not be opened or listed, so that nothing inside it was seen.
  struct Failure {
    std::error_code code;
    std::string rel;
    bool unreached = false;
    explicit operator bool() const noexcept { return static_cast<bool>(code); }
  };

  // Walks everything below the folder `rel`, depth first, and calls f for
  // each name found, a folder after everything inside it. Folders are
  // entered through the handle of the one above, never through a link (a
  // link is reported as a link). However deep the tree, only a few folders
  // are held open at once: one let go is opened again from the one above
  // on the way back up, by its name, never through a link, and only when it
  // is still the very folder that was listed there. A folder that cannot be
  // opened or listed (or opened again) is not reported, nor is anything
  // more inside it: the walk goes on with the rest and then gives the first
  // such folder. A folder gone before it was entered is left out. f may
  // remove the name it is given (Entry::remove) and anything inside it.
  Failure walk(std::string_view rel, const std::function<void(const Entry&)>& f) const;

  // Removes the name `rel` itself when it is not a folder: a file, a link
  // (never what it leads to), a fifo. A folder gives errc::is_a_directory;
  // an absent name is no error.
  std::error_code remove_non_folder(std::string_view rel) const;

  // Removes the folder `rel` when it is empty (errc::directory_not_empty
  // when not); a name that is not a folder is left (errc::not_a_directory).
  std::error_code remove_empty_folder(std::string_view rel) const;

  // Writing in the tree. Each name is reached as for a removal: through the
  // folder that holds it, opened from the one above without following a
  // link, so that a folder swapped for a link at any moment makes a write
  // fail, never land outside.

  // Makes the folder `rel` and every folder missing on the way to it (0777
  // less the umask). A name on the way that is not a folder (a file, a
  // link) gives errc::not_a_directory.
  std::error_code make_folders(std::string_view rel) const;

  // open_no_follow for the name `rel`.
  std::error_code open_file(std::string_view rel, OpenAs how, OpenFile& out) const;

  // Renames `from` over `to`, two names in one folder of the tree; a link
  // at `to` is replaced, never followed.
  std::error_code rename_beside(std::string_view from, std::string_view to) const;

  // set_executable (exec_bits.h) for the name `rel`, never through a link.
  std::error_code set_executable(std::string_view rel, bool executable) const;

  // Writes the file `rel` whole through a temporary name beside it (the
  // name temp_path_for gives): what a write cut short left at that name
  // goes first, as itself; the new file is made without following a link,
  // filled, flushed to stable storage and renamed over `rel`, and then the
  // folder is flushed. On failure the temporary file is removed and `rel`
  // is untouched. For a file only one writer at a time writes.
  std::error_code write_whole(std::string_view rel, std::string_view bytes) const;

  // The same folder through a handle of its own, for another thread; not
  // open when this one is not.
  FolderTree share() const;

  // As open, but a link at `root` itself is followed: for a folder the
  // caller names by path and does not share with anyone (the launcher's
  // own program folder), where only what lies below needs guarding.
  static std::error_code open_following_link(const std::filesystem::path& root, FolderTree& out);

  // Opens the folder `name` (one part, no "/") in the open folder `parent`
  // (open_folder), never through a link: a link there is refused as by
  // open. Holding `parent` too, the caller can later remove this folder
  // itself through it (remove_from), whatever its path leads to by then.
  static std::error_code open_in(const OpenFile& parent, std::string_view name, FolderTree& out);

  // Removes the tree's own folder, by `name` in the open folder `parent`
  // that it was opened from (open_in), when it is empty and `name` there is
  // still this very folder (same device and inode). Nothing else is ever
  // removed: when `name` is gone or names something else (another folder,
  // a link, a file), errc::no_such_file_or_directory; when the folder holds
  // anything, errc::directory_not_empty. A folder already removed (by
  // anyone) is no error.
  std::error_code remove_from(const OpenFile& parent, std::string_view name) const;

  // Reads the file `rel` whole, opened as open_file opens it for reading
  // (never through a link, on the way or at the name). A file longer than
  // max_bytes gives errc::file_too_large.
  std::error_code read_whole(std::string_view rel, std::string& out, std::uint64_t max_bytes = UINT64_MAX) const;

  // Removes the folder `rel` with everything inside it, links as links;
  // what cannot be removed stays. Gives the first folder the walk could not
  // reach, else the first name that could not be removed; an absent `rel`
  // is no error.
  Failure remove_all(std::string_view rel) const;

 private:
  // The folder that holds `rel` (the tree's own or the held one), and
  // `rel`'s last part in `name`.
  std::error_code open_parent(std::string_view rel, const OpenFile*& parent, std::string& name) const;
  // The folder `rel` itself, open for listing.
  std::error_code open_for_listing(std::string_view rel, OpenFile& out) const;

  OpenFile root_;
  // The last folder opened on the way to a name, kept for the next.
  mutable std::string held_rel_;
  mutable OpenFile held_;
};

}  // namespace mv::platform
