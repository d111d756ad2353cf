/*
 * Gives C linkage to open, open64, openat, openat64, mkdir, mkdirat, rename, renameat, flock,
 * fsync, unlink, unlinkat and rmdir, so a linked test program calls these instead of the C
 * library's. Each first consults the hooks from the header, then goes to the kernel through
 * syscall() by number. Calling the library names instead would re-enter these same definitions.
 * Both open and openat pass through open_at, but only openat may be made to fail.
 */
#include "syscall_stand_ins.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>

namespace mv::test {
std::atomic<bool> flock_fails{false};
std::function<void(int fd)> on_fsync;
std::function<void()> before_removal;
// Starts disarmed, so the removal hook does nothing until a test arms it.
std::atomic<bool> before_removal_armed{false};
std::function<void(const char* name)> before_touch;
std::atomic<const char*> open_fails_for{nullptr};
// open_fails_with is read only when a name matches, so its EMFILE default holds until a test sets
// another error.
std::atomic<int> open_fails_with{EMFILE};
}  // namespace mv::test

namespace {
void at_removal() {
  // exchange(false) reads and clears the arm in one step, so at most one removal runs the hook
  // even when threads race. The arm is used up even when no hook is set.
  if (mv::test::before_removal_armed.exchange(false) && mv::test::before_removal) mv::test::before_removal();
}

void at_touch(const char* name) {
  if (mv::test::before_touch) mv::test::before_touch(name);
}

// Every open goes through here: the touch first, then the failure a test
// asked for (for openat only, where the name is the last part of a path
// opened from its folder), else the system.
int open_at(int dir, const char* path, int flags, std::va_list mode_arg, bool may_fail) {
  mode_t mode = 0;
  // The mode argument exists only with O_CREAT or O_TMPFILE, and reading it otherwise is
  // undefined. O_TMPFILE includes the O_DIRECTORY bit, so the whole mask must match; a plain
  // nonzero test would also take O_DIRECTORY alone.
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) mode = va_arg(mode_arg, mode_t);
  at_touch(path);
  // The match is exact: with "games" set, openat(dir, "games") fails but openat(dir, "x/games")
  // does not.
  if (const char* name = mv::test::open_fails_for.load(); may_fail && name && std::strcmp(name, path) == 0) {
    errno = mv::test::open_fails_with.load();
    return -1;
  }
  return static_cast<int>(::syscall(SYS_openat, dir, path, flags, mode));
}
}  // namespace

extern "C" int open(const char* path, int flags, ...) {
  std::va_list mode;
  va_start(mode, flags);
  // may_fail is false, so the forced failure never reaches plain open.
  const int fd = open_at(AT_FDCWD, path, flags, mode, false);
  va_end(mode);
  return fd;
}

// The same call under its large-file name.
extern "C" int open64(const char* path, int flags, ...) __attribute__((alias("open")));

extern "C" int openat(int dir, const char* path, int flags, ...) {
  std::va_list mode;
  va_start(mode, flags);
  const int fd = open_at(dir, path, flags, mode, true);
  va_end(mode);
  return fd;
}

// The same call under its large-file name.
extern "C" int openat64(int dir, const char* path, int flags, ...) __attribute__((alias("openat")));

extern "C" int mkdir(const char* path, mode_t mode) noexcept {
  at_touch(path);
  return static_cast<int>(::syscall(SYS_mkdirat, AT_FDCWD, path, mode));
}

extern "C" int mkdirat(int dir, const char* path, mode_t mode) noexcept {
  at_touch(path);
  return static_cast<int>(::syscall(SYS_mkdirat, dir, path, mode));
}

extern "C" int rename(const char* from, const char* to) noexcept {
  // Only the source name goes to the touch hook.
  at_touch(from);
  return static_cast<int>(::syscall(SYS_renameat, AT_FDCWD, from, AT_FDCWD, to));
}

extern "C" int renameat(int from_dir, const char* from, int to_dir, const char* to) noexcept {
  at_touch(from);
  return static_cast<int>(::syscall(SYS_renameat, from_dir, from, to_dir, to));
}

extern "C" int flock(int fd, int operation) noexcept {
  // The forced failure returns before the kernel is asked, so no lock is taken.
  if (mv::test::flock_fails.load()) {
    errno = ENOLCK;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_flock, fd, operation));
}

extern "C" int fsync(int fd) {
  // The hook sees the descriptor before its data is flushed.
  if (mv::test::on_fsync) mv::test::on_fsync(fd);
  return static_cast<int>(::syscall(SYS_fsync, fd));
}

extern "C" int unlink(const char* path) noexcept {
  at_removal();
  return static_cast<int>(::syscall(SYS_unlink, path));
}

extern "C" int unlinkat(int dir, const char* path, int flags) noexcept {
  at_removal();
  return static_cast<int>(::syscall(SYS_unlinkat, dir, path, flags));
}

extern "C" int rmdir(const char* path) noexcept {
  at_removal();
  return static_cast<int>(::syscall(SYS_rmdir, path));
}
