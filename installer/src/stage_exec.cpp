#include "stage_exec.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "mv/platform/fs.h"

// Older C library headers lack the mark; the kernel has known it since 6.3.
#ifndef MFD_EXEC
#define MFD_EXEC 0x0010U
#endif

namespace mv::setup {
namespace {

int system_memfd_create(const char* name, unsigned flags) { return ::memfd_create(name, flags); }
int system_fexecve(int fd, char* const argv[], char* const envp[]) { return ::fexecve(fd, argv, envp); }

std::string os_text(const std::string& what, int code) {
  return what + ": " + std::strerror(code) + " (os error " + std::to_string(code) + ")";
}

// Writes the program into a fresh private folder under `root` and opens it
// for running; the file and its folder are gone again when this returns.
// A read-only descriptor, or -1 with `error` set.
int program_file_under(const std::string& root, const unsigned char* data, std::size_t size, std::string& error) {
  std::string folder = root + "/morvanta-setup-XXXXXX";
  if (::mkdtemp(folder.data()) == nullptr) {  // mode 0700
    error = os_text(root, errno);
    return -1;
  }
  const std::string file = folder + "/MorvantaLauncherSetup";
  int fd = -1;
  const int out = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  int code = out < 0 ? errno : platform::write_all(out, data, size).value();
  bool ok = code == 0;
  if (out >= 0 && ::close(out) != 0 && ok) ok = false, code = errno;
  // Opened for running only once no descriptor writes to it any more.
  if (ok) fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (ok && fd < 0) code = errno;
  if (fd < 0) error = os_text(file, code);
  ::unlink(file.c_str());
  ::rmdir(folder.c_str());
  return fd;
}

}  // namespace

StageSystem real_stage_system() { return {system_memfd_create, system_fexecve}; }

int create_program_in_memory(const StageSystem& sys, const char* name) {
  int fd = sys.memfd_create(name, MFD_CLOEXEC | MFD_EXEC);
  if (fd < 0 && errno == EINVAL) fd = sys.memfd_create(name, MFD_CLOEXEC);
  return fd;
}

std::string start_program_image(const StageSystem& sys, const unsigned char* data, std::size_t size,
                                char* const argv[], char* const envp[], const std::vector<std::string>& temp_roots) {
  std::string why;
  const int image = create_program_in_memory(sys, "MorvantaLauncherSetup");
  if (image < 0) {
    why = os_text("memfd_create", errno);
  } else if (const std::error_code ec = platform::write_all(image, data, size)) {
    why = os_text("write", ec.value());
    ::close(image);
  } else {
    sys.fexecve(image, argv, envp);
    why = os_text("fexecve", errno);
    ::close(image);
  }
  // Running from memory refused (vm.memfd_noexec, a security policy): run
  // a private copy on disk instead.
  for (const auto& root : temp_roots) {
    std::string error;
    const int fd = program_file_under(root, data, size, error);
    if (fd >= 0) {
      sys.fexecve(fd, argv, envp);
      error = os_text("fexecve from " + root, errno);
      ::close(fd);
    }
    why += "; " + error;
  }
  return why;
}

std::vector<std::string> stage_temp_roots() {
  std::vector<std::string> roots;
  const char* tmpdir = std::getenv("TMPDIR");
  for (const char* root : {tmpdir, "/tmp", "/var/tmp"}) {
    if (root == nullptr || root[0] != '/') continue;
    bool seen = false;
    for (const auto& r : roots) seen = seen || r == root;
    if (!seen) roots.emplace_back(root);
  }
  return roots;
}

}  // namespace mv::setup
