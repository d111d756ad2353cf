#include "mv/platform/folder_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "at_folder.h"
#include "open_file_access.h"
#include "remove_name_at.h"

namespace mv::platform {
namespace {

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

int fd_of(const OpenFile& f) { return OpenFileAccess::fd(f); }

// A folder on the way: O_PATH is enough to look names up from and needs no
// read permission. O_NOFOLLOW with O_DIRECTORY refuses a link (ENOTDIR).
constexpr int kWayFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr int kListFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

OpenFile open_at(const OpenFile& dir, const char* name, int flags) {
  return OpenFileAccess::adopt(::openat(fd_of(dir), name, flags));
}

// The error of a folder on the way that could not be opened: a link there
// is no folder to walk through.
std::error_code way_error() {
  return errno == ENOTDIR || errno == ELOOP ? std::make_error_code(std::errc::not_a_directory) : last_error();
}

// True when `rel` is parts joined by "/", none empty, "." or "..".
bool well_formed(std::string_view rel) {
  if (rel.empty() || rel.find('\0') != std::string_view::npos) return false;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= rel.size(); ++i) {
    if (i < rel.size() && rel[i] != '/') continue;
    const std::string_view part = rel.substr(start, i - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = i + 1;
  }
  return true;
}

FileStat::Kind kind_at(const OpenFile& dir, const char* name, unsigned char type) {
  switch (type) {
    case DT_REG: return FileStat::Kind::regular;
    case DT_DIR: return FileStat::Kind::folder;
    case DT_LNK: return FileStat::Kind::link;
    case DT_UNKNOWN: return stat_entry_at(dir, name).kind;
    default: return FileStat::Kind::other;
  }
}

// Calls f(entry) for each name of the open folder `dir` ("." and ".."
// left out), from its start, through a descriptor of its own (closed on
// exec, as a game may be started meanwhile), so that `dir` stays open for
// the caller.
template <class F>
std::error_code read_names(const OpenFile& dir, F f) {
  const int listing_fd = ::fcntl(fd_of(dir), F_DUPFD_CLOEXEC, 0);
  if (listing_fd < 0) return last_error();
  const std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(listing_fd), ::closedir);
  if (!listing) {
    const std::error_code error = last_error();
    ::close(listing_fd);
    return error;
  }
  // From the start, whatever read the folder's descriptor before.
  ::rewinddir(listing.get());
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing.get());
    if (!entry) return errno != 0 ? last_error() : std::error_code();
    const std::string_view name(entry->d_name);
    if (name != "." && name != "..") f(*entry);
  }
}

// Keeps a folder opened without following a link at its name in `into`.
// Refused, that open fails with ENOTDIR for a link as for a file; a link
// (as link_there() finds) is told apart as one link too many.
template <typename LinkThere>
std::error_code keep_opened_folder(OpenFile opened, LinkThere link_there, OpenFile& into) {
  if (!opened.is_open()) {
    const int error = errno;
    if (error == ENOTDIR && link_there()) return std::make_error_code(std::errc::too_many_symbolic_link_levels);
    return std::error_code(error, std::generic_category());
  }
  into = std::move(opened);
  return {};
}

}  // namespace

std::error_code FolderTree::Entry::remove() const {
  return remove_name_at(parent_, std::string(name).c_str(), kind == FileStat::Kind::folder);
}

std::error_code FolderTree::open(const std::filesystem::path& root, FolderTree& out) {
  out = FolderTree();
  return keep_opened_folder(OpenFileAccess::adopt(::open(root.c_str(), kWayFlags)),
                            [&] { return stat_entry(root, false).kind == FileStat::Kind::link; }, out.root_);
}

std::error_code FolderTree::open_parent(std::string_view rel, const OpenFile*& parent, std::string& name) const {
  if (!root_.is_open()) return std::make_error_code(std::errc::bad_file_descriptor);
  if (!well_formed(rel)) return std::make_error_code(std::errc::invalid_argument);
  const std::size_t slash = rel.rfind('/');
  if (slash == std::string_view::npos) {
    name = rel;
    parent = &root_;
    return {};
  }
  name = rel.substr(slash + 1);
  const std::string_view way = rel.substr(0, slash);
  if (!held_.is_open() || held_rel_ != way) {
    held_ = OpenFile();
    held_rel_.clear();
    OpenFile at;
    for (std::size_t start = 0; start <= way.size();) {
      std::size_t end = way.find('/', start);
      if (end == std::string_view::npos) end = way.size();
      const OpenFile& from = at.is_open() ? at : root_;
      OpenFile next = open_at(from, std::string(way.substr(start, end - start)).c_str(), kWayFlags);
      if (!next.is_open()) return way_error();
      at = std::move(next);
      start = end + 1;
    }
    held_ = std::move(at);
    held_rel_ = way;
  }
  parent = &held_;
  return {};
}

std::error_code FolderTree::open_for_listing(std::string_view rel, OpenFile& out) const {
  if (rel.empty()) {
    if (!root_.is_open()) return std::make_error_code(std::errc::bad_file_descriptor);
    out = open_at(root_, ".", kListFlags);
    return out.is_open() ? std::error_code() : last_error();
  }
  const OpenFile* parent = nullptr;
  std::string name;
  if (auto ec = open_parent(rel, parent, name)) return ec;
  out = open_at(*parent, name.c_str(), kListFlags);
  return out.is_open() ? std::error_code() : way_error();
}

FileStat FolderTree::stat(std::string_view rel) const {
  if (rel.empty()) return root_.is_open() ? stat_entry_at(root_, "") : FileStat{};
  const OpenFile* parent = nullptr;
  std::string name;
  if (open_parent(rel, parent, name)) return {};
  return stat_entry_at(*parent, name);
}

std::error_code FolderTree::for_each_name(std::string_view rel, const std::function<void(std::string_view)>& f) const {
  OpenFile dir;
  if (auto ec = open_for_listing(rel, dir)) return ec;
  return read_names(dir, [&](const dirent& entry) { f(entry.d_name); });
}

namespace {

// How many folders below its start a walk holds open at most; the start is
// held throughout. Deeper down, the folders above are let go and opened
// again on the way back up.
constexpr std::size_t kHeldLevels = 16;

struct Identity {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const Identity&) const = default;
};

std::optional<Identity> identity_of(const OpenFile& dir) {
  struct stat st {};
  if (::fstat(fd_of(dir), &st) != 0) return std::nullopt;
  return Identity{st.st_dev, st.st_ino};
}

// One folder of a walk: the names it held when it was listed, how far the
// walk has got in them, and its handle while that is held.
struct Level {
  std::string rel;
  std::size_t name_at = 0;  // where its own name begins in rel
  Identity identity;
  std::vector<std::pair<std::string, FileStat::Kind>> names;
  std::size_t next = 0;
  OpenFile dir;

  const char* name() const { return rel.c_str() + name_at; }
};

// Lists the open folder of `level` (all names first, so that what the walk
// removes does not disturb the listing) and notes what folder it is.
std::error_code list(Level& level) {
  const auto identity = identity_of(level.dir);
  if (!identity) return last_error();
  level.identity = *identity;
  return read_names(level.dir, [&](const dirent& entry) {
    level.names.emplace_back(entry.d_name, kind_at(level.dir, entry.d_name, entry.d_type));
  });
}

// Makes the deepest level's folder held again, opening each level let go
// from the one above by its name, never through a link, and only when it
// is still the folder that was listed there. A level that is not drops out
// of the walk with everything below it, and is given as the failure.
FolderTree::Failure hold_deepest(std::vector<Level>& levels) {
  std::size_t held = levels.size() - 1;
  while (!levels[held].dir.is_open()) --held;  // the start is always held
  for (std::size_t i = held + 1; i < levels.size(); ++i) {
    OpenFile again = open_at(levels[i - 1].dir, levels[i].name(), kWayFlags);
    std::error_code ec = again.is_open() ? std::error_code() : way_error();
    if (!ec) {
      const auto identity = identity_of(again);
      if (!identity) ec = last_error();
      // Another folder now stands under that name: the listed one is gone.
      else if (*identity != levels[i].identity) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    }
    if (ec) {
      FolderTree::Failure failure{ec, levels[i].rel, true};
      levels.resize(i);
      return failure;
    }
    levels[i].dir = std::move(again);
    if (i > kHeldLevels) levels[i - kHeldLevels].dir = OpenFile();
  }
  return {};
}

}  // namespace

FolderTree::Failure FolderTree::walk(std::string_view rel, const std::function<void(const Entry&)>& f) const {
  std::vector<Level> levels(1);
  levels[0].rel = rel;
  if (auto ec = open_for_listing(rel, levels[0].dir)) return {ec, std::string(rel), true};
  if (auto ec = list(levels[0])) return {ec, std::string(rel), true};
  Failure first;
  while (!levels.empty()) {
    Level& at = levels.back();
    if (at.next == at.names.size()) {
      // Everything inside is done: the folder itself is reported, through
      // the one that holds it.
      const Level done = std::move(at);
      levels.pop_back();
      if (levels.empty()) break;
      if (Failure lost = hold_deepest(levels)) {
        if (!first) first = std::move(lost);
        continue;
      }
      f(Entry(done.rel, std::string_view(done.rel).substr(done.name_at), FileStat::Kind::folder,
              fd_of(levels.back().dir)));
      continue;
    }
    const auto& [name, kind] = at.names[at.next++];
    Level inner;
    inner.rel = at.rel;
    if (!inner.rel.empty()) inner.rel.push_back('/');
    inner.name_at = inner.rel.size();
    inner.rel.append(name);
    if (kind != FileStat::Kind::folder) {
      f(Entry(inner.rel, std::string_view(inner.rel).substr(inner.name_at), kind, fd_of(at.dir)));
      continue;
    }
    // A folder swapped for a link since it was listed is not entered; one
    // gone meanwhile is left out.
    inner.dir = open_at(at.dir, name.c_str(), kListFlags);
    std::error_code ec = inner.dir.is_open() ? list(inner) : way_error();
    if (ec == std::errc::no_such_file_or_directory && !inner.dir.is_open()) continue;
    if (ec) {
      if (!first) first = {ec, std::move(inner.rel), true};
      continue;
    }
    levels.push_back(std::move(inner));
    if (levels.size() - 1 > kHeldLevels) levels[levels.size() - 1 - kHeldLevels].dir = OpenFile();
  }
  return first;
}

std::error_code FolderTree::remove_non_folder(std::string_view rel) const {
  const OpenFile* parent = nullptr;
  std::string name;
  if (auto ec = open_parent(rel, parent, name)) return ec == std::errc::no_such_file_or_directory ? std::error_code() : ec;
  return remove_name_at(fd_of(*parent), name.c_str(), false);
}

std::error_code FolderTree::remove_empty_folder(std::string_view rel) const {
  const OpenFile* parent = nullptr;
  std::string name;
  if (auto ec = open_parent(rel, parent, name)) return ec;
  return remove_name_at(fd_of(*parent), name.c_str(), true);
}

FolderTree::Failure FolderTree::remove_all(std::string_view rel) const {
  Failure first;
  const Failure walked = walk(rel, [&](const Entry& e) {
    if (auto failed = e.remove(); failed && !first) first = {failed, e.rel};
  });
  if (walked.code == std::errc::no_such_file_or_directory && walked.rel == rel) return {};
  if (walked) return walked;
  if (auto failed = remove_empty_folder(rel); failed && !first) first = {failed, std::string(rel)};
  return first;
}

std::error_code FolderTree::make_folders(std::string_view rel) const {
  if (!root_.is_open()) return std::make_error_code(std::errc::bad_file_descriptor);
  if (rel.empty()) return {};
  if (!well_formed(rel)) return std::make_error_code(std::errc::invalid_argument);
  if (held_.is_open() && held_rel_ == rel) return {};
  OpenFile at;
  for (std::size_t start = 0; start <= rel.size();) {
    std::size_t end = rel.find('/', start);
    if (end == std::string_view::npos) end = rel.size();
    const std::string part(rel.substr(start, end - start));
    const OpenFile& from = at.is_open() ? at : root_;
    OpenFile next = open_at(from, part.c_str(), kWayFlags);
    if (!next.is_open() && errno == ENOENT) {
      // Made here, or meanwhile by someone else: either way opened below,
      // and only if it is a folder.
      if (::mkdirat(fd_of(from), part.c_str(), 0777) != 0 && errno != EEXIST) return last_error();
      next = open_at(from, part.c_str(), kWayFlags);
    }
    if (!next.is_open()) return way_error();
    at = std::move(next);
    start = end + 1;
  }
  // The next name in it is reached from here.
  held_ = std::move(at);
  held_rel_ = rel;
  return {};
}

std::error_code FolderTree::open_file(std::string_view rel, OpenAs how, OpenFile& out) const {
  out = OpenFile();
  const OpenFile* parent = nullptr;
  std::string name;
  if (auto ec = open_parent(rel, parent, name)) return ec;
  return open_no_follow_at(fd_of(*parent), name.c_str(), how, out);
}

std::error_code FolderTree::rename_beside(std::string_view from, std::string_view to) const {
  const std::size_t from_slash = from.rfind('/');
  const std::size_t to_slash = to.rfind('/');
  const std::string_view from_way = from_slash == std::string_view::npos ? "" : from.substr(0, from_slash);
  const std::string_view to_way = to_slash == std::string_view::npos ? "" : to.substr(0, to_slash);
  if (from_way != to_way || !well_formed(to)) return std::make_error_code(std::errc::invalid_argument);
  const OpenFile* parent = nullptr;
  std::string from_name;
  if (auto ec = open_parent(from, parent, from_name)) return ec;
  const std::string to_name(to.substr(to_slash == std::string_view::npos ? 0 : to_slash + 1));
  const int dir = fd_of(*parent);
  return ::renameat(dir, from_name.c_str(), dir, to_name.c_str()) == 0 ? std::error_code() : last_error();
}

std::error_code FolderTree::set_executable(std::string_view rel, bool executable) const {
  const OpenFile* parent = nullptr;
  std::string name;
  if (auto ec = open_parent(rel, parent, name)) return ec;
  return set_executable_at(fd_of(*parent), name.c_str(), executable);
}

std::error_code FolderTree::write_whole(std::string_view rel, std::string_view bytes) const {
  const std::filesystem::path named{std::string(rel)};
  const std::string temp = named.has_parent_path()
                               ? (named.parent_path() / temp_path_for(named).filename()).string()
                               : temp_path_for(named).string();
  if (auto ec = remove_non_folder(temp)) return ec;
  OpenFile file;
  if (auto ec = open_file(temp, OpenAs::create_new, file)) return ec;
  auto failed = [&](std::error_code ec) {
    (void)file.close();
    (void)remove_non_folder(temp);
    return ec;
  };
  if (auto ec = file.write_all(bytes.data(), bytes.size())) return failed(ec);
  if (::fsync(fd_of(file)) != 0) return failed(last_error());
  if (auto ec = file.close()) return failed(ec);
  if (auto ec = rename_beside(temp, rel)) return failed(ec);
  // The new name survives a power cut as well as the content does.
  const OpenFile* parent = nullptr;
  std::string name;
  if (!open_parent(rel, parent, name)) {
    const OpenFile listing = open_at(*parent, ".", kListFlags);
    if (listing.is_open()) (void)::fsync(fd_of(listing));
  }
  return {};
}

FolderTree FolderTree::share() const {
  FolderTree copy;
  if (root_.is_open()) copy.root_ = OpenFileAccess::adopt(::fcntl(fd_of(root_), F_DUPFD_CLOEXEC, 0));
  return copy;
}

std::error_code FolderTree::open_following_link(const std::filesystem::path& root, FolderTree& out) {
  out = FolderTree();
  out.root_ = OpenFileAccess::adopt(::open(root.c_str(), kWayFlags & ~O_NOFOLLOW));
  return out.root_.is_open() ? std::error_code() : last_error();
}

std::error_code FolderTree::open_in(const OpenFile& parent, std::string_view name, FolderTree& out) {
  out = FolderTree();
  const std::string part(name);
  if (part.empty() || part.find('/') != std::string::npos || part == "." || part == "..")
    return std::make_error_code(std::errc::invalid_argument);
  return keep_opened_folder(open_at(parent, part.c_str(), kWayFlags),
                            [&] { return stat_entry_at(parent, part).kind == FileStat::Kind::link; }, out.root_);
}

std::error_code FolderTree::remove_from(const OpenFile& parent, std::string_view name) const {
  if (!root_.is_open()) return std::make_error_code(std::errc::bad_file_descriptor);
  const std::string part(name);
  struct stat own {}, there {};
  if (::fstat(fd_of(root_), &own) != 0) return last_error();
  if (::fstatat(fd_of(parent), part.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT && own.st_nlink == 0) return {};  // removed already
    return errno == ENOENT ? std::make_error_code(std::errc::no_such_file_or_directory) : last_error();
  }
  if (there.st_dev != own.st_dev || there.st_ino != own.st_ino)
    return std::make_error_code(std::errc::no_such_file_or_directory);
  return remove_name_at(fd_of(parent), part.c_str(), true);
}

}  // namespace mv::platform

namespace mv::platform {

std::error_code FolderTree::read_whole(std::string_view rel, std::string& out, std::uint64_t max_bytes) const {
  out.clear();
  OpenFile file;
  if (auto ec = open_file(rel, OpenAs::read, file)) return ec;
  struct stat st {};
  if (::fstat(fd_of(file), &st) != 0) return last_error();
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return std::make_error_code(std::errc::file_too_large);
  char buf[65536];
  for (;;) {
    std::size_t n = 0;
    if (auto ec = file.read(buf, sizeof buf, n)) return ec;
    if (n == 0) return {};
    // The file may grow while it is read.
    if (out.size() + n > max_bytes) return std::make_error_code(std::errc::file_too_large);
    out.append(buf, n);
  }
}

}  // namespace mv::platform
