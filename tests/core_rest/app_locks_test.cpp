// No command holds two of App's mutexes at once, on its main path or on
// any of its refusals.
#include <gtest/gtest.h>

#include <atomic>

#include "mv/core/app.h"
#include "mv/core/commands.h"
#include "mv/core/dispatcher.h"
#include "mv/core/job.h"
#include "mv/core/self_update.h"
#include "test_support.h"

namespace mv::test {
namespace {

std::atomic<int> nested_locks{0};
void count_nested_lock() { ++nested_locks; }

class AppLocks : public ::testing::Test {
 protected:
  void SetUp() override {
    nested_locks = 0;
    nested_app_lock_handler = count_nested_lock;
    data_env.emplace("XDG_DATA_HOME", (dir / "data").string());
    app = std::make_shared<App>(Settings::defaults());
    host = std::make_shared<RecordingHost>();
    app->settings.install_root = (dir / "games").string();
  }
  void TearDown() override { nested_app_lock_handler = nullptr; }

  // A synchronous command through the dispatcher; its reply.
  Expected<Json> command(const std::string& name, const Json& args) {
    std::optional<Expected<Json>> reply;
    EXPECT_TRUE(invoke_handler(app, host, name, args, [&](Expected<Json> r) { reply.emplace(std::move(r)); }));
    return reply ? *reply : Expected<Json>(err("no reply"));
  }

  TempDir dir;
  std::optional<ScopedEnv> data_env;
  std::shared_ptr<App> app;
  std::shared_ptr<RecordingHost> host;
};

// What the test below relies on: each of App's mutexes counts, so a command
// that takes one while its caller holds another is reported; commands one
// after the other are not.
TEST_F(AppLocks, ASecondLockIsReported) {
  app->settings.games["g"].path = (dir / "games" / "G").string();
  struct Case {
    const char* held;
    AppMutex* mutex;
    const char* command;  // takes a mutex other than the held one
    Json args;
  };
  const Case cases[] = {
      {"settings", &app->settings_mutex, "pause", {{"id", "g"}}},
      {"jobs", &app->jobs_mutex, "set_game_args", {{"id", "g"}, {"args", "-x"}}},
      {"running", &app->running_mutex, "pause", {{"id", "g"}}},
      {"pending update", &app->pending_update_mutex, "set_game_args", {{"id", "g"}, {"args", "-y"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.held);
    const int before = nested_locks;
    {
      std::lock_guard held(*c.mutex);
      EXPECT_TRUE(command(c.command, c.args));
    }
    EXPECT_GT(nested_locks, before);
  }
  const int before = nested_locks;
  for (const auto& c : cases) EXPECT_TRUE(command(c.command, c.args));
  EXPECT_EQ(nested_locks, before);
}

TEST_F(AppLocks, CommandsAndTheirRefusalsTakeOneAtATime) {
  app->settings.games["other"].path = (dir / "games" / "Orbit").string();
  app->settings.games["ready"] = GameLocal{(dir / "games" / "Ready").string(), "live", "1.0", "missing-exe", {}, "", 1};
  fs::create_directories(dir / "games" / "Ready");
  struct Case {
    std::string name;
    Json args;
    std::string error;  // empty: the command succeeds
  };
  const std::vector<Case> cases = {
      {"install", {{"id", "orbit"}, {"folder", "Orbit"}, {"channel", "live"}, {"manifest", "/m.json"}, {"force", false}},
       "Another game is installed in this folder."},
      {"install", {{"id", ".."}, {"folder", ".."}, {"channel", "live"}, {"manifest", "/m.json"}, {"force", false}},
       "This game has no usable folder name."},
      {"launch", {{"id", "nobody"}}, "not installed"},
      {"launch", {{"id", "ready"}}, "could not start …"},
      {"open_folder", {{"id", "nobody"}}, "not installed"},
      {"get_info", Json::object(), ""},
      {"save_settings", {{"patch", {{"limit_mbps", 2}}}}, ""},
      {"save_settings", {{"patch", {{"autostart", "yes"}}}}, "invalid type: …"},
      {"set_game_args", {{"id", "ready"}, {"args", "-x"}}, ""},
      {"pause", {{"id", "ready"}}, ""},
      {"self_update_apply", Json::object(), "no update downloaded"},
      {"uninstall", {{"id", "ready"}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + c.args.dump());
    auto r = command(c.name, c.args);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error();
    } else if (c.error.ends_with("…")) {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().starts_with(c.error.substr(0, c.error.size() - 3))) << r.error();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    }
    EXPECT_EQ(nested_locks, 0);
  }
  // A refused install leaves no job behind.
  std::lock_guard lock(app->jobs_mutex);
  EXPECT_TRUE(app->jobs.empty());
}

}  // namespace
}  // namespace mv::test
