#include "mv/platform/exec_bits.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "at_folder.h"

namespace mv::platform {

std::error_code make_executable(const std::filesystem::path& file) { return set_executable(file, true); }

std::error_code set_executable(const std::filesystem::path& file, bool executable) {
  return set_executable_at(AT_FDCWD, file.c_str(), executable);
}

std::error_code set_executable_at(int dir, const char* name, bool executable) {
  // Open without following a final link, then change the open file, so a
  // link swapped in between cannot redirect the change. O_NONBLOCK: a fifo
  // of that name must not wait for a writer.
  int fd = ::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return {errno, std::generic_category()};
  std::error_code ec;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ec.assign(errno, std::generic_category());
  } else if (!S_ISREG(st.st_mode)) {
    ec = std::make_error_code(std::errc::not_supported);
  } else {
    mode_t mode = st.st_mode & 07777;
    if (executable) {
      if (mode & S_IRUSR) mode |= S_IXUSR;
      if (mode & S_IRGRP) mode |= S_IXGRP;
      if (mode & S_IROTH) mode |= S_IXOTH;
      mode |= S_IXUSR;
    } else {
      mode &= ~static_cast<mode_t>(S_IXUSR | S_IXGRP | S_IXOTH);
    }
    if (mode != (st.st_mode & 07777) && ::fchmod(fd, mode) != 0) ec.assign(errno, std::generic_category());
  }
  ::close(fd);
  return ec;
}

}  // namespace mv::platform
