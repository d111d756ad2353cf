/*
 * Provides the file operations on Linux: writing a file whole through a temporary name and a
 * rename, clearing stale temporaries, reading with a size cap, reducing stat results to FileStat,
 * opening without following a final link, removing names with errors mapped to errc values, and
 * the OpenFile descriptor owner. write_through_temp first takes an in-process mutex chosen by the
 * temporary name, then an flock on the target's folder. When that lock is held it reuses the one
 * shared temporary name; without it, each write makes a name with a random tail. temp_path_for and
 * fresh_name_for make the names that is_temp_name_for accepts, and remove_temp_leftovers uses that
 * test under the same two locks.
 */
#include "mv/platform/fs.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <utility>

#include "at_folder.h"
#include "open_file_access.h"
#include "remove_name_at.h"

namespace mv::platform {

// Compilation fails if the shared name-length limit differs from this platform's NAME_MAX.
static_assert(kLongestName == NAME_MAX);

namespace {

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

// open reads mode only when flags include O_CREAT.
OpenFile open_fd(const char* path, int flags, mode_t mode = 0) {
  return OpenFileAccess::adopt(::open(path, flags, mode));
}
int fd_of(const OpenFile& f) { return OpenFileAccess::fd(f); }

// Writers of one temporary name in this process take turns.
std::mutex& turn_for(const std::filesystem::path& temp) {
  // Distinct temporary names can hash to the same one of the 32 mutexes; such writers then also
  // take turns.
  static std::array<std::mutex, 32> turns;
  // The path is lexically normalised first, so "a/./x.tmp" and "a/x.tmp" share a mutex. Paths
  // reaching one file through links or through relative and absolute forms may not.
  return turns[std::hash<std::string>{}(temp.lexically_normal().native()) % turns.size()];
}

// The folder of a write, open while the write lasts: an exclusive advisory
// lock on it makes writers in other processes take turns, and it is flushed
// after the rename. Where the folder cannot be opened or locked (a file
// system without locks), there is no lock.
class WriteFolder {
 public:
  // A target with no parent path is written in the current folder, hence ".".
  explicit WriteFolder(const std::filesystem::path& folder)
      : dir_(open_fd(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (!dir_.is_open()) return;
    int rc;
    // Only EINTR is retried. Any other flock failure leaves locked_ false and the write goes on
    // unlocked. The lock ends when dir_ is closed at destruction.
    while ((rc = ::flock(fd_of(dir_), LOCK_EX)) != 0 && errno == EINTR) {
    }
    locked_ = rc == 0;
  }
  bool locked() const { return locked_; }
  void sync() const {
    if (dir_.is_open()) (void)::fsync(fd_of(dir_));
  }

 private:
  OpenFile dir_;
  bool locked_ = false;
};

// A name no other writer uses: `temp` with a random tail of six letters
// and digits.
std::filesystem::path fresh_name_for(const std::filesystem::path& temp) {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937_64 random{std::random_device{}()};
  std::string tail = ".";
  // sizeof kChars - 1 leaves out the terminating NUL, giving 62 characters. For example,
  // "save.tmp" may become "save.tmp.a9Xk2q".
  for (int i = 0; i < 6; ++i) tail += kChars[random() % (sizeof kChars - 1)];
  std::filesystem::path name = temp;
  name += tail;
  return name;
}

}  // namespace

std::filesystem::path temp_path_for(const std::filesystem::path& target) {
  const std::string name = target.filename().string();
  const std::size_t dot = name.rfind('.');
  // "save.dat" gives "save.tmp". "notes" and ".profile" (dot at 0) keep the whole name and give
  // "notes.tmp" and ".profile.tmp".
  std::string temp = (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
  temp += ".tmp";
  // "x.tmp" would give itself, so it becomes "x.tmp.tmp" and the temporary never is the target.
  if (temp == name) temp += ".tmp";
  return target.parent_path() / temp;
}

std::error_code write_through_temp(const std::filesystem::path& target,
                                   const std::function<std::error_code(OpenFile&)>& fill,
                                   const TempWriteOptions& options, TempWriteStep* failed_at) {
  const std::filesystem::path shared = options.temp.empty() ? temp_path_for(target) : options.temp;
  // The mutex is taken before the folder lock; remove_temp_leftovers takes both in the same order.
  std::lock_guard turn(turn_for(shared));
  const WriteFolder folder(target.parent_path());
  std::filesystem::path temp = shared;
  OpenFile file;
  bool made = false;
  // The file is unlinked only when this call created it, so a name held by another writer is never
  // removed.
  auto failed = [&](TempWriteStep step, std::error_code ec) {
    (void)file.close();
    if (made) ::unlink(temp.c_str());
    if (failed_at) *failed_at = step;
    return ec;
  };
  // The default 0666 is reduced by the umask at creation.
  const auto mode = options.mode ? static_cast<mode_t>(*options.mode) : 0666;
  // O_EXCL makes creation fail when anything already stands at the name, a link included.
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  if (folder.locked()) {
    // What a cut write left goes first, as itself, so that the file below
    // is made afresh and no link is ever written through.
    if (auto ec = remove_non_folder(temp)) return failed(TempWriteStep::make, ec);
    file = open_fd(temp.c_str(), flags, mode);
  } else {
    // Without the lock, what is at the shared name may be another writer's
    // file in the making: this write keeps to a name of its own.
    for (int attempt = 0; attempt < 16 && !file.is_open(); ++attempt) {
      temp = fresh_name_for(shared);
      file = open_fd(temp.c_str(), flags, mode);
      if (!file.is_open() && errno != EEXIST) break;
    }
  }
  if (!file.is_open()) return failed(TempWriteStep::make, last_error());
  made = true;
  // The mode asked for, whatever the umask took away.
  if (options.mode && ::fchmod(fd_of(file), mode) != 0) return failed(TempWriteStep::make, last_error());
  if (auto ec = fill(file)) return failed(TempWriteStep::fill, ec);
  if (::fsync(fd_of(file)) != 0) return failed(TempWriteStep::flush, last_error());
  if (auto ec = file.close()) return failed(TempWriteStep::flush, ec);
  // temp is the name actually created, which may carry a random tail, not the shared name.
  if (auto ec = options.place ? options.place(temp, target) : replace_file(temp, target)) {
    return failed(TempWriteStep::place, ec);
  }
  // The new name survives a power cut as well as the content does.
  folder.sync();
  return {};
}

std::error_code write_through_temp(const std::filesystem::path& target, std::string_view bytes,
                                   const TempWriteOptions& options) {
  return write_through_temp(
      target, [bytes](OpenFile& file) { return file.write_all(bytes.data(), bytes.size()); }, options);
}

bool is_temp_name_for(std::string_view name, const std::filesystem::path& target) {
  const std::string temp = temp_path_for(target.filename()).string();
  // Only the target's file name counts: for "dir/save.dat" the prefix is "save.tmp".
  if (!name.starts_with(temp)) return false;
  const std::string_view tail = name.substr(temp.size());
  // "" or the random tail of fresh_name_for: "." and six letters or digits.
  if (tail.empty()) return true;
  // "save.tmp" and "save.tmp.Ab12cd" match. "save.tmp.bak" does not, since its tail has four
  // characters.
  return tail.size() == 7 && tail[0] == '.' &&
         std::all_of(tail.begin() + 1, tail.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

std::error_code remove_temp_leftovers(const std::filesystem::path& target) {
  // An hour untouched: no write under way takes that long between making
  // its file and renaming it.
  constexpr std::uint64_t kUntouchedNs = 3600ull * 1000000000ull;
  std::lock_guard turn(turn_for(temp_path_for(target)));
  const std::filesystem::path folder = target.parent_path().empty() ? "." : target.parent_path();
  const WriteFolder locked(folder);
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  // A missing folder holds no leftovers, so that is success.
  if (ec) return ec == std::errc::no_such_file_or_directory ? std::error_code() : ec;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto now_ns = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
  std::error_code first;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return ec;
    if (!is_temp_name_for(it->path().filename().string(), target)) continue;
    const FileStat st = stat_entry(it->path(), false);
    // Names gone since listing, and folders, are skipped.
    if (st.kind == FileStat::Kind::missing || st.kind == FileStat::Kind::folder) continue;
    // Without the folder lock, a file younger than an hour may belong to a live writer and stays.
    // std::min makes a future mtime count as age 0, so that file stays too.
    if (!locked.locked() && now_ns - std::min(now_ns, st.mtime_ns) < kUntouchedNs) continue;
    // The first removal error is kept while the scan goes on.
    if (auto removed = remove_non_folder(it->path()); removed && !first) first = removed;
  }
  return first;
}

std::error_code write_all(int fd, const void* data, std::size_t n) {
  const char* bytes = static_cast<const char*>(data);
  std::size_t done = 0;
  while (done < n) {
    const ssize_t w = ::write(fd, bytes + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return last_error();
    // A write of zero bytes makes no progress; it is reported as io_error rather than retried
    // forever.
    if (w == 0) return std::make_error_code(std::errc::io_error);
    done += static_cast<std::size_t>(w);
  }
  return {};
}

std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  // rename replaces `to` in one step and fails across file systems.
  return ::rename(from.c_str(), to.c_str()) == 0 ? std::error_code() : last_error();
}

std::error_code sync_file_system(const std::filesystem::path& path) {
  // O_NONBLOCK: a fifo's name must not wait for a writer.
  const OpenFile any = open_fd(path.empty() ? "." : path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (!any.is_open()) return last_error();
  // syncfs flushes the whole file system that holds `path`, not just that file.
  return ::syncfs(fd_of(any)) == 0 ? std::error_code() : last_error();
}

std::error_code read_file(const std::filesystem::path& file, std::string& out, std::uint64_t max_bytes) {
  out.clear();
  OpenFile in = open_fd(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (!in.is_open()) return last_error();
  struct stat st {};
  if (::fstat(fd_of(in), &st) != 0) return last_error();
  if (S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::is_a_directory);
  // st_size is checked first; growth during the read is caught in the loop.
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return std::make_error_code(std::errc::file_too_large);
  char buf[65536];
  for (;;) {
    std::size_t n = 0;
    if (std::error_code ec = in.read(buf, sizeof buf, n)) return ec;
    if (n == 0) break;
    // The file may grow while it is read.
    if (out.size() + n > max_bytes) return std::make_error_code(std::errc::file_too_large);
    out.append(buf, n);
  }
  return {};
}

namespace {

FileStat file_stat_of(const struct stat& st) {
  FileStat out;
  if (S_ISREG(st.st_mode)) {
    out.kind = FileStat::Kind::regular;
    out.size = static_cast<std::uint64_t>(st.st_size);
    out.executable = (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
  } else if (S_ISDIR(st.st_mode)) {
    out.kind = FileStat::Kind::folder;
  } else if (S_ISLNK(st.st_mode)) {
    out.kind = FileStat::Kind::link;
  } else {
    out.kind = FileStat::Kind::other;
  }
  // A modification time before 1970 leaves mtime_ns at its default.
  if (st.st_mtim.tv_sec >= 0) {
    out.mtime_ns = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000000000ULL +
                   static_cast<std::uint64_t>(st.st_mtim.tv_nsec);
  }
  return out;
}

}  // namespace

FileStat stat_entry(const std::filesystem::path& p, bool follow_links) {
  struct stat st {};
  // lstat describes a link itself rather than what it points to.
  const int rc = follow_links ? ::stat(p.c_str(), &st) : ::lstat(p.c_str(), &st);
  // On failure the default FileStat is returned, whose kind callers here read as missing.
  return rc == 0 ? file_stat_of(st) : FileStat{};
}

std::error_code open_folder(const std::filesystem::path& dir, OpenFile& out) {
  // O_PATH needs no read permission, and the handle serves only as a base for the *at calls and
  // fstat. A final link is followed here.
  out = open_fd(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  return out.is_open() ? std::error_code() : last_error();
}

FileStat stat_entry_at(const OpenFile& dir, const std::string& rel) {
  struct stat st {};
  // An empty rel stats the folder itself through ".".
  const char* name = rel.empty() ? "." : rel.c_str();
  return ::fstatat(fd_of(dir), name, &st, AT_SYMLINK_NOFOLLOW) == 0 ? file_stat_of(st) : FileStat{};
}

std::optional<std::uint64_t> last_write_ns(const std::filesystem::path& file) {
  const FileStat st = stat_entry(file, true);
  if (st.kind == FileStat::Kind::missing) return std::nullopt;
  return st.mtime_ns;
}

OpenFile::~OpenFile() {
  if (fd_ >= 0) ::close(fd_);
}

// The source is left at -1, so only one object closes the descriptor.
OpenFile::OpenFile(OpenFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

std::error_code OpenFile::write_all(const char* data, std::size_t n) { return platform::write_all(fd_, data, n); }

// A single read: got may be less than n, and 0 means end of file.
std::error_code OpenFile::read(char* data, std::size_t n, std::size_t& got) {
  got = 0;
  for (;;) {
    ssize_t r = ::read(fd_, data, n);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return last_error();
    got = static_cast<std::size_t>(r);
    return {};
  }
}

void OpenFile::start_writeback(std::uint64_t offset, std::uint64_t length) {
  // Length 0 is skipped because sync_file_range takes 0 to mean up to the end of the file.
  // Writeback is only started, not waited for, and its errors are ignored.
  if (fd_ >= 0 && length > 0) {
    (void)::sync_file_range(fd_, static_cast<off64_t>(offset), static_cast<off64_t>(length), SYNC_FILE_RANGE_WRITE);
  }
}

std::error_code OpenFile::close() {
  const int fd = fd_;
  // fd_ is cleared before closing, so the destructor never closes the descriptor a second time,
  // even after a failure.
  fd_ = -1;
  if (fd < 0) return {};
  return ::close(fd) == 0 ? std::error_code() : last_error();
}

std::error_code open_no_follow(const std::filesystem::path& file, OpenAs how, OpenFile& out) {
  return open_no_follow_at(AT_FDCWD, file.c_str(), how, out);
}

std::error_code open_no_follow_at(int dir, const char* name, OpenAs how, OpenFile& out) {
  out = OpenFile();
  // O_NONBLOCK: opening a fifo must not wait for a writer; it is refused
  // below, and regular files ignore the flag.
  int flags = O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  switch (how) {
    case OpenAs::read: flags |= O_RDONLY; break;
    case OpenAs::append: flags |= O_WRONLY | O_APPEND; break;
    case OpenAs::create_new: flags |= O_WRONLY | O_CREAT | O_EXCL; break;
  }
  // O_NOFOLLOW on a final link fails with ELOOP, which is
  // errc::too_many_symbolic_link_levels.
  OpenFile opened = OpenFileAccess::adopt(::openat(dir, name, flags, 0666));
  if (!opened.is_open()) return last_error();
  const int fd = fd_of(opened);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return last_error();
  if (S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::is_a_directory);
  // Fifos, devices and sockets are refused. `opened` closes them as it goes out of scope.
  if (!S_ISREG(st.st_mode)) return std::make_error_code(std::errc::invalid_argument);
  const int status = ::fcntl(fd, F_GETFL);
  // Blocking mode is restored so that later reads and writes wait as usual.
  if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) return last_error();
  out = std::move(opened);
  return {};
}

std::error_code remove_name_at(int dir, const char* name, bool folder) {
  // A name already gone counts as removed.
  if (::unlinkat(dir, name, folder ? AT_REMOVEDIR : 0) == 0 || errno == ENOENT) return {};
  const int error = errno;  // what fstatat below may overwrite
  if (folder) {
    // EEXIST for a non-empty folder is reported as directory_not_empty; ENOTEMPTY passes through
    // unchanged.
    return error == EEXIST ? std::make_error_code(std::errc::directory_not_empty)
                           : std::error_code(error, std::generic_category());
  }
  // Linux answers EISDIR for a folder, POSIX allows EPERM.
  struct stat st {};
  if (error == EISDIR ||
      (error == EPERM && ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))) {
    return std::make_error_code(std::errc::is_a_directory);
  }
  return std::error_code(error, std::generic_category());
}

std::error_code remove_non_folder(const std::filesystem::path& p) { return remove_name_at(AT_FDCWD, p.c_str(), false); }

std::error_code remove_empty_folder(const std::filesystem::path& dir) {
  return remove_name_at(AT_FDCWD, dir.c_str(), true);
}

std::string os_error_text(int code) {
  char buf[256];
  // The GNU strerror_r returns the message (maybe not in buf).
  const char* msg = strerror_r(code, buf, sizeof buf);
  return std::string(msg) + " (os error " + std::to_string(code) + ")";
}

std::string os_error_text(const std::error_code& ec) {
  // Both categories carry errno values on this platform, so they get the same text.
  if (ec.category() == std::generic_category() || ec.category() == std::system_category()) {
    return os_error_text(ec.value());
  }
  return ec.message();
}

}  // namespace mv::platform
