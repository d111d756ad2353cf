// Install and uninstall wall time in a private HOME, through the setup
// commands without a window. Prints figures; asserts nothing.
//   mv_bench_setup [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "install.h"
#include "known_paths.h"
#include "setup.h"
#include "uninstall.h"
#ifdef MV_HAVE_PAYLOAD
#include "payload.h"
#endif

namespace fs = std::filesystem;
using namespace mv::setup;
using Clock = std::chrono::steady_clock;

namespace {

// Reports no launcher running and stops nothing, so install and uninstall never wait on processes.
struct NoProcesses : LauncherProcesses {
  bool running() override { return false; }
  void stop_all(bool) override {}
};

// Leaves out the step pacing (350 ms per step, there for the page) so the
// work itself is measured too.
struct NoSleep : mv::platform::Sleeper {
  void sleep_for(std::chrono::nanoseconds) override {}
};

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Sorts a copy and returns the upper middle element; the vectors are never empty, because rounds
// is at least 1.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // std::atoi gives 0 for non-numeric text, which is raised to 1 here.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  std::string tmpl = (fs::temp_directory_path() / "mv-bench-setup-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place and creates the folder; if it fails, the program exits
  // with 1.
  if (!mkdtemp(tmpl.data())) return 1;
  const fs::path root = tmpl;
  for (const char* sub : {"home/.local/share", "home/.config", "home/Desktop", "home/tmp"})
    fs::create_directories(root / sub);
  // The overwrite flag 1 replaces HOME, the XDG folders and TMPDIR, so paths built from them fall
  // under root.
  setenv("HOME", (root / "home").c_str(), 1);
  setenv("XDG_DATA_HOME", (root / "home/.local/share").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root / "home/.config").c_str(), 1);
  setenv("TMPDIR", (root / "home/tmp").c_str(), 1);

  std::string fallback;
  SetupEnv env;
#ifdef MV_HAVE_PAYLOAD
  env.image = launcher_image();
  env.icon = launcher_icon();
  const char* what = "the built launcher";
#else
  fallback.assign(5657088, '\x7f');
  // env.image points into fallback, which must stay alive through every install below.
  env.image = {reinterpret_cast<const unsigned char*>(fallback.data()), fallback.size()};
  const char* what = "a stand-in image";
#endif
  // The program "lives" in a folder of its own, never the build folder.
  fs::create_directories(root / "download");
  env.self_exe = root / "download" / "MorvantaLauncherSetup";
  env.self_read_from = "/proc/self/exe";
  NoProcesses processes;
  env.processes = &processes;
  NoSleep no_sleep;
  Mode mode;
  // The install target lies inside the private data folder.
  const std::string dir = (root / "home/.local/share/Programs/Morvanta Launcher").string();

  std::vector<double> install_paced, install_work, uninstall_paced, uninstall_work;
  for (int i = 0; i < rounds; ++i) {
    // Each round runs paced and then unpaced, so both series get one sample per round.
    for (bool paced : {true, false}) {
      // Paced runs use the system sleeper; the others use NoSleep and skip the per-step pauses.
      env.sleeper = paced ? &mv::platform::system_sleeper() : &no_sleep;
      auto t = Clock::now();
      // The InstallOpts fields in order are dir, games_root (empty here), desktop and autostart.
      auto st = install(env, {dir, "", true, true});
      const double a = ms_since(t);
      // If either step fails, the program stops with 1 and root is left on disk.
      if (!st) {
        std::fprintf(stderr, "install failed: %s\n", st.error().c_str());
        return 1;
      }
      t = Clock::now();
      // Both remove_settings and remove_games are set, so each uninstall clears everything it can
      // after the install.
      st = uninstall(env, mode, {true, true});
      const double b = ms_since(t);
      if (!st) {
        std::fprintf(stderr, "uninstall failed: %s\n", st.error().c_str());
        return 1;
      }
      (paced ? install_paced : install_work).push_back(a);
      (paced ? uninstall_paced : uninstall_work).push_back(b);
    }
  }
  std::printf("setup: %d rounds, image %zu bytes (%s), temp HOME on %s\n", rounds, env.image.size, what,
              root.c_str());
  std::printf("  install   wall time: median %8.1f ms (paced for the page), %8.1f ms (work only)\n",
              median(install_paced), median(install_work));
  std::printf("  uninstall wall time: median %8.1f ms (paced for the page), %8.1f ms (work only)\n",
              median(uninstall_paced), median(uninstall_work));
  // Removes the whole temporary tree, including the private HOME.
  fs::remove_all(root);
  return 0;
}
