#include "syscall_stand_ins.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdarg>

#include <cerrno>

namespace mv::test {
std::atomic<bool> flock_fails{false};
std::function<void(int fd)> on_fsync;
std::function<void()> before_removal;
std::atomic<bool> before_removal_armed{false};
std::function<void(const char* name)> before_touch;
}  // namespace mv::test

namespace {
void at_removal() {
  if (mv::test::before_removal_armed.exchange(false) && mv::test::before_removal) mv::test::before_removal();
}
void at_touch(const char* name) {
  if (mv::test::before_touch) mv::test::before_touch(name);
}

// The mode argument of an open that creates a file.
mode_t mode_of(int flags, va_list args) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(args, int)) : 0;
}
}  // namespace

extern "C" int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  at_touch(path);
  return static_cast<int>(::syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}

extern "C" int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  at_touch(path);
  return static_cast<int>(::syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}

extern "C" int openat(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  at_touch(path);
  return static_cast<int>(::syscall(SYS_openat, dir, path, flags, mode));
}

extern "C" int openat64(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  at_touch(path);
  return static_cast<int>(::syscall(SYS_openat, dir, path, flags, mode));
}

extern "C" int mkdir(const char* path, mode_t mode) noexcept {
  at_touch(path);
  return static_cast<int>(::syscall(SYS_mkdirat, AT_FDCWD, path, mode));
}

extern "C" int mkdirat(int dir, const char* path, mode_t mode) noexcept {
  at_touch(path);
  return static_cast<int>(::syscall(SYS_mkdirat, dir, path, mode));
}

extern "C" int rename(const char* from, const char* to) noexcept {
  at_touch(from);
  return static_cast<int>(::syscall(SYS_renameat, AT_FDCWD, from, AT_FDCWD, to));
}

extern "C" int renameat(int from_dir, const char* from, int to_dir, const char* to) noexcept {
  at_touch(from);
  return static_cast<int>(::syscall(SYS_renameat, from_dir, from, to_dir, to));
}

extern "C" int flock(int fd, int operation) noexcept {
  if (mv::test::flock_fails.load()) {
    errno = ENOLCK;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_flock, fd, operation));
}

extern "C" int fsync(int fd) {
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
