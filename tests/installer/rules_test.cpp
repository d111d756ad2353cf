// The setup program's decisions that need no files: mode, leftover names,
// folder validation, the folder chooser's result and step pacing.
#include <gtest/gtest.h>

#include "commands.h"
#include "install.h"
#include "mode.h"
#include "progress.h"

using namespace mv::setup;
using namespace std::chrono_literals;

// Uninstall mode is chosen when any argument, the first one included, is exactly "--uninstall"
// (case, "=1" and leading blanks all break the match), or when the program's own file name is
// "uninstall" in any letter case with nothing added; a folder named uninstall higher in the path
// does not count.
TEST(SetupRules, ModeDecision) {
  struct Case {
    std::vector<std::string> args;
    std::string program;
    bool uninstall;
  };
  const Case cases[] = {
      {{"/opt/x/MorvantaLauncherSetup"}, "/opt/x/MorvantaLauncherSetup", false},
      {{"/opt/x/MorvantaLauncherSetup", "--uninstall"}, "/opt/x/MorvantaLauncherSetup", true},
      {{"--uninstall"}, "/opt/x/MorvantaLauncherSetup", true},  // the program path counts as an argument
      {{"setup", "--UNINSTALL"}, "/opt/x/setup", false},
      {{"setup", "--uninstall=1"}, "/opt/x/setup", false},
      {{"setup", " --uninstall"}, "/opt/x/setup", false},
      {{"uninstall"}, "/home/p/Apps/Morvanta Launcher/uninstall", true},
      {{"x"}, "/home/p/Apps/UNINSTALL", true},
      {{"x"}, "/home/p/Apps/Uninstall", true},
      {{"x"}, "/home/p/Apps/uninstall (1)", false},
      {{"x"}, "/home/p/Apps/uninstall.exe", false},
      {{"x"}, "/home/p/uninstall/setup", false},
      {{"x"}, "uninstall", true},
      {{"x"}, "", false},
      {{}, "/", false},
  };
  for (const auto& k : cases)
    EXPECT_EQ(decide_uninstall_mode(k.args, k.program), k.uninstall) << k.program << " " << k.args.size();
}

// Blanks at either end are trimmed, including Unicode ones such as U+00A0, U+3000 and U+2003, but
// inner blanks stay; only paths starting with "/" pass, and any control character, even inside the
// path, is refused.
TEST(SetupRules, InstallFolderValidation) {
  struct Case {
    std::string in;
    std::string out;  // "" = refused
  };
  const Case cases[] = {
      {"/home/p/Apps/Morvanta Launcher", "/home/p/Apps/Morvanta Launcher"},
      {"  /home/p/Apps/Morvanta Launcher \t\n", "/home/p/Apps/Morvanta Launcher"},
      {"\u00A0\u3000/opt/m\u2003", "/opt/m"},  // Unicode blanks trimmed
      {"/opt/m l", "/opt/m l"},                // inner blanks stay
      {"/", "/"},
      {"", ""},
      {" \t ", ""},
      {"Apps/Launcher", ""},
      {"./Launcher", ""},
      {"~/Launcher", ""},
      {"C:\\Launcher", ""},
      {"/opt/a\x01" "b", ""},
      {"/opt/a\x7f", ""},
      {"/opt/a\nb", ""},
  };
  for (const auto& k : cases) {
    auto r = validate_install_dir(k.in);
    if (k.out.empty()) {
      ASSERT_FALSE(r.ok()) << k.in;
      // Every refusal, whatever its cause, gives the same kFullPathText.
      EXPECT_EQ(r.error(), kFullPathText);
    } else {
      ASSERT_TRUE(r.ok()) << k.in;
      EXPECT_EQ(r->string(), k.out);
    }
  }
}

// The games folder follows the launcher's rule: a full path without a ".."
// part, written in its plain form; blank leaves the setting alone.
TEST(SetupRules, GamesFolderValidation) {
  struct Case {
    std::string in;
    std::string out;
    std::string error;  // when refused
  };
  const std::string full(kGamesPathText);
  // "/g/..Games" passes because ".." is only refused as a whole path part; "//", "." parts and a
  // trailing slash are folded away, while relative paths and a tab inside give kGamesPathText.
  const Case cases[] = {
      {"  ", "", ""},
      {" /g/Morvanta Games ", "/g/Morvanta Games", ""},
      {"/g//Morvanta Games/./", "/g/Morvanta Games", ""},
      {"/g/Morvanta Games/", "/g/Morvanta Games", ""},
      {"/g/..Games", "/g/..Games", ""},
      {"/home/p/a/../Games", "", "The games folder \"/home/p/a/../Games\" cannot contain \"..\"."},
      {" /home/p/Games/sub/.. ", "", "The games folder \"/home/p/Games/sub/..\" cannot contain \"..\"."},
      {"Games", "", full},
      {"../Games", "", full},
      {"/g/a\tb", "", full},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.in);
    auto r = validate_games_root(k.in);
    if (k.error.empty()) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(*r, k.out);
    } else {
      ASSERT_FALSE(r.ok()) << *r;
      EXPECT_EQ(r.error(), k.error);
    }
  }
}

// These are the leftovers a repair deletes: any name starting with "MorvantaLauncher.old" in any
// letter case, even "oldish", but only the exact name "MorvantaLauncher.new"; the prefix must
// start the name.
TEST(SetupRules, StaleUpdateNames) {
  struct Case {
    const char* name;
    bool stale;
  };
  const Case cases[] = {
      {"MorvantaLauncher.old", true},        {"MorvantaLauncher.old-1700000000", true},
      {"MORVANTALAUNCHER.OLD-17", true},     {"morvantalauncher.oldish", true},
      {"MorvantaLauncher.new", true},        {"MorvantaLauncher.NEW", true},
      {"MorvantaLauncher.new2", false},      {"MorvantaLauncher.new.mvpart", false},
      {"MorvantaLauncher", false},           {"xMorvantaLauncher.old", false},
      {"MorvantaLauncher.ol", false},        {"uninstall", false},
      {"MorvantaLauncher.exe.old", false},   {"", false},
  };
  for (const auto& k : cases) EXPECT_EQ(is_stale_update_name(k.name), k.stale) << k.name;
}

TEST(SetupRules, ChunksAndSize) {
  // Chunks are 262144 bytes rounded up: 5657088 / 262144 = 21.58, so 22; 262145 needs 2, and 0
  // still counts as 1 chunk.
  EXPECT_EQ(chunk_count(5657088), 22u);
  EXPECT_EQ(chunk_count(262144), 1u);
  EXPECT_EQ(chunk_count(262145), 2u);
  EXPECT_EQ(chunk_count(0), 1u);
  // KiB are rounded up: 5657088 / 1024 = 5524.5, so 5525; a single byte counts as 1.
  EXPECT_EQ(estimated_size_kib(5657088), 5525u);
  EXPECT_EQ(estimated_size_kib(1), 1u);
}

TEST(SetupRules, PickedFolder) {
  struct Case {
    std::string chosen;
    bool append;
    std::string out;
  };
  // "Morvanta Launcher" is appended unless the chosen folder's last part already equals it
  // exactly; the comparison is case-sensitive, and "/" gets no doubled slash.
  const Case cases[] = {
      {"/home/p/Games/Morvanta Launcher", true, "/home/p/Games/Morvanta Launcher"},
      {"/home/p/Games/morvanta launcher", true, "/home/p/Games/morvanta launcher/Morvanta Launcher"},
      {"/home/p/Games", true, "/home/p/Games/Morvanta Launcher"},
      {"/", true, "/Morvanta Launcher"},
      {"/home/p/Games", false, "/home/p/Games"},
  };
  for (const auto& k : cases) EXPECT_EQ(picked_folder_result(k.chosen, k.append), k.out) << k.chosen;

  // The start folder is the nearest ancestor that exists; empty and relative names give "".
  EXPECT_EQ(picker_start_folder("/proc/self/definitely/missing"), "/proc/self");
  EXPECT_EQ(picker_start_folder(""), "");
  EXPECT_EQ(picker_start_folder("missing-relative-name"), "");
}

namespace {
// One object is both clock and sleeper, so every sleep moves the reported time forward; each
// requested sleep is kept for checking.
struct FakeTime : mv::platform::Clock, mv::platform::Sleeper {
  std::chrono::steady_clock::time_point t{};
  std::vector<std::chrono::nanoseconds> slept;
  std::chrono::steady_clock::time_point now() override { return t; }
  void sleep_for(std::chrono::nanoseconds d) override {
    slept.push_back(d);
    t += d;
  }
};
}  // namespace

TEST(SetupRules, StepsAreShownAtLeast350Ms) {
  FakeTime time;
  SetupEnv env;
  env.clock = &time;
  env.sleeper = &time;
  std::vector<std::pair<unsigned, mv::Json>> seen;
  env.emit = [&](std::string_view, const mv::Json& p) { seen.emplace_back(p["step"].get<unsigned>(), p["frac"]); };
  StepPacer pacer(env);
  // Steps are paced from start(): 100 ms after it, advance(1) sleeps 250 ms to reach 350; step 2
  // comes 500 ms after step 1 and needs no sleep.
  time.t += 5s;  // time before start does not count
  pacer.start();
  time.t += 100ms;
  pacer.advance(1);  // waits the remaining 250 ms
  time.t += 500ms;
  pacer.advance(2);  // already long enough
  // A NaN fraction is sent as JSON null, which seen[3] checks; the four events are steps 0, 1, 2
  // and this one.
  emit_setup_progress(env, 2, std::nan(""));
  ASSERT_EQ(time.slept.size(), 1u);
  EXPECT_EQ(time.slept[0], 250ms);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0], (std::pair<unsigned, mv::Json>{0, 0.0}));
  EXPECT_EQ(seen[3], (std::pair<unsigned, mv::Json>{2, nullptr}));
}
