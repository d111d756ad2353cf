// Which running processes count as the launcher, and ending them.
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mv/platform/launcher_processes.h"
#include "mv/platform/process.h"

namespace fs = std::filesystem;
using namespace mv::platform;
using namespace std::chrono_literals;

TEST(LauncherProcesses, Matching) {
  const uid_t me = 1000;
  struct Case {
    ProcessSeen seen;
    bool match;
  };
  const Case cases[] = {
      {{"/home/p/Apps/MorvantaLauncher", false, me}, true},
      {{"/opt/other place/MorvantaLauncher", false, me}, true},
      {{"/home/p/Apps/MorvantaLauncher", false, 1001}, false},  // another user's
      {{"/home/p/Apps/MorvantaLauncher (deleted)", true, me}, true},  // replaced while running
      {{"/home/p/Apps/MorvantaLauncher (deleted)", false, me}, false},  // a file really named so
      {{"/home/p/Apps/MorvantaLauncher2", false, me}, false},
      {{"/home/p/Apps/xMorvantaLauncher", false, me}, false},
      {{"/home/p/Apps/morvantalauncher", false, me}, false},
      {{"/home/p/MorvantaLauncher/bin/sh", false, me}, false},
      {{"/home/p/Apps/MorvantaLauncher.old", false, me}, false},
      {{"MorvantaLauncher", false, me}, false},
      {{"", false, me}, false},
  };
  for (const auto& k : cases) EXPECT_EQ(is_launcher_process(k.seen, "MorvantaLauncher", me), k.match) << k.seen.exe_link;
  EXPECT_FALSE(is_launcher_process({"/a/", false, me}, "", me));
}

TEST(LauncherProcesses, FindsAndEndsOnlyTheLauncher) {
  std::string tmpl = (fs::temp_directory_path() / "mv-procs-XXXXXX").string();
  ASSERT_TRUE(mkdtemp(tmpl.data()));
  const fs::path dir = tmpl;
  // The same program under the launcher's name and under a longer one.
  fs::copy_file("/bin/sleep", dir / "MorvantaLauncher");
  fs::copy_file("/bin/sleep", dir / "MorvantaLauncherX");
  Process launcher, other;
  ASSERT_FALSE(start_process(dir / "MorvantaLauncher", {"20"}, dir, launcher));
  ASSERT_FALSE(start_process(dir / "MorvantaLauncherX", {"20"}, dir, other));
  // Other launchers of this user may run on this machine: look only at ours.
  const auto ours = static_cast<pid_t>(launcher.id());
  const auto theirs = static_cast<pid_t>(other.id());
  std::vector<pid_t> found;
  for (int i = 0; i < 100 && std::find(found.begin(), found.end(), ours) == found.end(); ++i) {
    found = find_launcher_processes("MorvantaLauncher");
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_THAT(found, ::testing::Contains(ours));
  EXPECT_THAT(found, ::testing::Not(::testing::Contains(theirs)));
  // Also when the file was replaced under the running process.
  fs::remove(dir / "MorvantaLauncher");
  EXPECT_THAT(find_launcher_processes("MorvantaLauncher"), ::testing::Contains(ours));

  signal_processes({ours}, SIGTERM);
  EXPECT_EQ(launcher.wait(), 128 + SIGTERM);
  EXPECT_THAT(find_launcher_processes("MorvantaLauncher"), ::testing::Not(::testing::Contains(ours)));
  signal_processes({theirs}, SIGKILL);
  other.wait();
  fs::remove_all(dir);
}
