// MorvantaLauncherSetup: checks that the GUI libraries load, then starts
// the window program it carries (from memory where the kernel allows it,
// else from a private temporary file; as the same process). Links
// no GUI library itself, so a machine without WebKitGTK gets a message box
// naming what to install, and the program ends with 0.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mv_setup_window_image_info.h"
#include "runtime_check.h"
#include "stage_exec.h"
#include "stage.h"

extern char** environ;

namespace {

int fail(const char* what) {
  std::fprintf(stderr, "error while starting Morvanta Launcher Setup: %s: %s (os error %d)\n", what,
               std::strerror(errno), errno);
  return 1;
}

}  // namespace

int main(int, char** argv) {
  const auto missing = mv::setup::missing_libraries(mv::setup::gui_libraries());
  if (!missing.empty()) {
    mv::setup::show_runtime_message(mv::setup::runtime_missing_text(missing));
    return 0;
  }

  // The window program copies this file as the uninstaller and decides the
  // mode from its name, so it gets both: an open descriptor of this file
  // (still readable if the file is replaced meanwhile) and its path.
  const int self = ::open("/proc/self/exe", O_RDONLY);
  if (self < 0) return fail("/proc/self/exe");
  char path[4096];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return fail("/proc/self/exe");
  path[n] = '\0';
  ::setenv(mv::setup::kStageProgramVar, path, 1);
  ::setenv(mv::setup::kStageSelfFdVar, std::to_string(self).c_str(), 1);

  const std::string why =
      mv::setup::start_program_image(mv::setup::real_stage_system(), mv_setup_window_image_data,
                                     mv_setup_window_image_size, argv, environ, mv::setup::stage_temp_roots());
  std::fprintf(stderr, "error while starting Morvanta Launcher Setup: %s\n", why.c_str());
  return 1;
}
