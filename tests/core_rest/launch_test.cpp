// Starting a game and watching it end, with the stand-in game program.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "mv/core/app.h"
#include "mv/core/commands.h"
#include "mv/core/launch.h"
#include "mv/platform/fs.h"
#include "test_support.h"

namespace mv::test {
namespace {

using namespace std::chrono_literals;

// The rows fix these rules. Runs of spaces and tabs split, but a newline does not. Double quotes
// group words and disappear, and an empty pair adds no argument. A quote inside a word joins both
// sides. An unclosed quote runs to the end. A backslash is kept as it is and never escapes a
// quote: `\"x` gives `\x`, the quote opening a group. Bytes beyond ASCII pass through unchanged.
TEST(SplitLaunchArgs, Table) {
  struct Case {
    std::string text;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {R"(-windowed "C:\My Games\Save Data" -fps 60)", {"-windowed", R"(C:\My Games\Save Data)", "-fps", "60"}},
      {R"(--name="Big Bob")", {"--name=Big Bob"}},
      {R"("")", {}},
      {R"(a "" b)", {"a", "b"}},
      {R"(a""b)", {"ab"}},
      {"one\ntwo three", {"one\ntwo", "three"}},
      {"\t  spaced\t\tout  ", {"spaced", "out"}},
      {R"(open "quote runs on)", {"open", "quote runs on"}},
      {R"(back\slash \"x)", {R"(back\slash)", R"(\x)"}},
      {"", {}},
      {"grüße \"naïve café\"", {"grüße", "naïve café"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_launch_args(c.text), c.args) << c.text;
}

// Backslashes become slashes, a trailing slash on the folder gives no doubled slash, and an
// absolute program path replaces the folder.
TEST(GameExePath, JoinsInsideTheFolderUnlessAbsolute) {
  EXPECT_EQ(game_exe_path("/games/Orbit", "bin\\orbit"), fs::path("/games/Orbit/bin/orbit"));
  EXPECT_EQ(game_exe_path("/games/Orbit/", "orbit"), fs::path("/games/Orbit/orbit"));
  EXPECT_EQ(game_exe_path("/games/Orbit", "/opt/orbit"), fs::path("/opt/orbit"));
}

class LaunchTest : public ::testing::Test {
 protected:
  // The program is written with read and write bits only, so the launch must add the exec bit
  // itself, which the test below checks with stat. The backslash in "bin\\orbit" makes the launch
  // go through game_exe_path.
  void SetUp() override {
    app = std::make_shared<App>(Settings::defaults());
    host = std::make_shared<RecordingHost>();
    game_dir = dir / "Orbit Game";
    fs::create_directories(game_dir / "bin");
    // A freshly downloaded program carries no exec bits.
    write_file(game_dir / "bin" / "orbit", read_file(bin_dir() / "testgame"));
    fs::permissions(game_dir / "bin" / "orbit", fs::perms::owner_read | fs::perms::owner_write);
    GameLocal g;
    g.path = game_dir.string();
    g.channel = "live";
    g.version = "1.0.0";
    g.exe = "bin\\orbit";
    g.exe_args = {"-from-manifest", "two words"};
    g.args = R"(-windowed "Save Data" -fps 60)";
    app->settings.games["orbit"] = g;
  }

  // Waits up to ten seconds for the exit event. Without one it records a failure and returns a
  // null Json, so callers still get a value to compare.
  Json wait_exited() {
    auto e = host->wait_for("mv-exited", 10s);
    EXPECT_TRUE(e) << "no mv-exited";
    return e.value_or(Json());
  }

  TempDir dir;
  fs::path game_dir;
  std::shared_ptr<App> app;
  std::shared_ptr<RecordingHost> host;
};

// The environment makes the program record its arguments and working folder, sleep 300 ms so it is
// still running during the refusal checks, and exit with 42. The 42 must come back as "code".
TEST_F(LaunchTest, StartsInTheGameFolderWithAllArgumentsAndReportsTheExit) {
  const auto record = dir / "record.json";
  ScopedEnv rec("MV_TESTGAME_RECORD", record.string());
  ScopedEnv sleep("MV_TESTGAME_SLEEP_MS", "300");
  ScopedEnv code("MV_TESTGAME_EXIT", "42");

  auto r = launch_game(app, host, "orbit");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, Json(nullptr));
  {
    std::lock_guard lock(app->running_mutex);
    EXPECT_TRUE(app->running.count("orbit"));
  }
  // While it runs: a second launch and the uninstall are refused.
  auto again = launch_game(app, host, "orbit");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "The game is already running.");
  auto removal = uninstall_game(*app, "orbit");
  ASSERT_FALSE(removal);
  EXPECT_EQ(removal.error(), "Close the game first.");
  EXPECT_TRUE(fs::exists(game_dir / "bin" / "orbit"));

  const Json exited = wait_exited();
  EXPECT_EQ(exited, (Json{{"id", "orbit"}, {"code", 42}}));
  {
    std::lock_guard lock(app->running_mutex);
    EXPECT_FALSE(app->running.count("orbit"));
  }
  const auto events = host->events();
  // Exactly two events arrive: mv-launched with the id, then mv-exited. hides is 1 because the
  // default on_launch minimises.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "mv-launched");
  EXPECT_EQ(events[0].payload, (Json{{"id", "orbit"}}));
  EXPECT_EQ(host->hides(), 1);  // on_launch "minimise" is the default

  const auto doc = Json::parse(read_file(record));
  // Manifest arguments come first, then the player's own text split by split_launch_args. The
  // working folder is the game folder, spaces included.
  EXPECT_EQ(doc["args"], (Json{"-from-manifest", "two words", "-windowed", "Save Data", "-fps", "60"}));
  EXPECT_EQ(doc["cwd"], game_dir.string());
  struct stat st {};
  ASSERT_EQ(::stat((game_dir / "bin" / "orbit").c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);

  // After the exit the game can be started again.
  ASSERT_TRUE(launch_game(app, host, "orbit"));
  // A second exit event shows that the first exit took the id out of app->running.
  EXPECT_TRUE(host->wait_count("mv-exited", 2, 10s));
}

// "close" asks the host to exit with code 0 and hides nothing, "minimise" hides once, and "keep"
// does neither. The match is case-sensitive, so "Minimise" acts like "keep". A new host for each
// row keeps the counts apart.
TEST_F(LaunchTest, OnLaunchPreference) {
  struct Case {
    std::string on_launch;
    std::vector<int> exits;
    int hides;
  };
  for (const Case& c : std::vector<Case>{{"close", {0}, 0}, {"minimise", {}, 1}, {"keep", {}, 0},
                                         {"Minimise", {}, 0}}) {
    SCOPED_TRACE(c.on_launch);
    host = std::make_shared<RecordingHost>();
    app->settings.on_launch = c.on_launch;
    ASSERT_TRUE(launch_game(app, host, "orbit"));
    wait_exited();
    EXPECT_EQ(host->exit_codes(), c.exits);
    EXPECT_EQ(host->hides(), c.hides);
  }
}

// "busy" has an empty version just like "half", yet it gets the update text. So a job under the
// same id in app->jobs is checked before the install state. A missing exe counts as not fully
// installed too.
TEST_F(LaunchTest, RefusalsChangeNothing) {
  app->settings.games["half"] = app->settings.games["orbit"];
  app->settings.games["half"].version = "";
  app->settings.games["noexe"] = app->settings.games["orbit"];
  app->settings.games["noexe"].exe = "";
  {
    std::lock_guard lock(app->jobs_mutex);
    app->jobs["busy"] = std::make_shared<std::atomic<bool>>(false);
  }
  app->settings.games["busy"] = app->settings.games["half"];
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"busy", "Wait for the update to finish."},  // a first install still running
      {"half", "The game is not fully installed."},
      {"noexe", "The game is not fully installed."},
      {"nobody", "not installed"},
  };
  for (const auto& [id, text] : cases) {
    auto r = launch_game(app, host, id);
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error(), text);
  }
  EXPECT_TRUE(host->events().empty());
  EXPECT_EQ(host->hides(), 0);
  std::lock_guard lock(app->running_mutex);
  EXPECT_TRUE(app->running.empty());
}

// Each row makes starting fail in its own way. The error is "could not start", the program path,
// then the system text for that errno. No event is sent and nothing stays in app->running. "not a
// program" gets exec bits and is still refused with ENOEXEC.
TEST_F(LaunchTest, StartFailureGivesTheSystemTextAndLeavesNoTrace) {
  struct Case {
    std::string what;
    std::function<void()> arrange;
    int error;
  };
  const auto exe = game_dir / "bin" / "orbit";
  const std::vector<Case> cases = {
      {"deleted", [&] { fs::remove(exe); }, ENOENT},
      // Not a program at all: exec bits get set but the system refuses it.
      {"not a program", [&] { write_file(exe, "just text\n"); }, ENOEXEC},
      {"folder gone", [&] { fs::remove_all(game_dir); }, ENOENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    auto r = launch_game(app, host, "orbit");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "could not start " + exe.string() + ": " + platform::os_error_text(c.error));
    EXPECT_TRUE(host->events().empty());
    std::lock_guard lock(app->running_mutex);
    EXPECT_TRUE(app->running.empty());
  }
  // Once the file is back the game starts again.
  fs::create_directories(exe.parent_path());
  write_file(exe, read_file(bin_dir() / "testgame"));
  ASSERT_TRUE(launch_game(app, host, "orbit"));
  wait_exited();
}

// Without the search bit on bin the start fails with EACCES. Root bypasses that bit, hence the
// skip. The bits are put back before the assertion can return early, so the temporary folder can
// still be removed.
TEST_F(LaunchTest, FolderWithoutSearchPermissionGivesThePermissionText) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may enter any folder";
  const auto exe = game_dir / "bin" / "orbit";
  fs::permissions(game_dir / "bin", fs::perms::owner_read | fs::perms::owner_write);
  auto r = launch_game(app, host, "orbit");
  fs::permissions(game_dir / "bin", fs::perms::owner_all);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "could not start " + exe.string() + ": " + platform::os_error_text(EACCES));
}

}  // namespace
}  // namespace mv::test
