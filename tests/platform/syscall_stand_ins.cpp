#include "syscall_stand_ins.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace mv::test {
std::atomic<bool> flock_fails{false};
std::function<void(int fd)> on_fsync;
}  // namespace mv::test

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
