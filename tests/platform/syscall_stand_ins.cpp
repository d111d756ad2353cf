#include "syscall_stand_ins.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace mv::test {
std::atomic<bool> flock_fails{false};
std::function<void(int fd)> on_fsync;
std::function<void()> before_removal;
std::atomic<bool> before_removal_armed{false};
}  // namespace mv::test

namespace {
void at_removal() {
  if (mv::test::before_removal_armed.exchange(false) && mv::test::before_removal) mv::test::before_removal();
}
}  // namespace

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
