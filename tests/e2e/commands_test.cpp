// mvctl's line protocol and the command surface as a page sees it.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "harness.h"

namespace mv::test {
namespace {

class Commands : public ::testing::Test {
 protected:
  TempHome home;
};

// Sends six lines at once, then matches the replies by id. An object id is echoed back unchanged,
// and a line that is not JSON gets an error reply with a null id.
TEST_F(Commands, RepliesCarryTheRequestIdAndBadLinesGetErrors) {
  Mvctl m("http://127.0.0.1:9");
  m.send_raw(R"({"id": {"page": [1, "x"]}, "cmd": "pick_folder", "args": {"start": "/"}})");
  m.send_raw("not json at all");
  // A numeric cmd is refused with an err reply.
  m.send_raw(R"({"id": "n", "cmd": 5})");
  // Command names are case-sensitive, so "Install" is not found.
  m.send_raw(R"({"id": "u", "cmd": "Install", "args": {}})");
  m.send_raw(R"({"id": "a", "cmd": "set_game_args", "args": {"id": "g"}})");
  m.send_raw(R"({"id": "g", "cmd": "get_info"})");
  auto reply_to = [&](const Json& id) {
    return m.wait_for([&](const Json& l) { return l.contains("id") && l["id"] == id; }, 10s).value_or(Json());
  };
  EXPECT_EQ(reply_to(Json{{"page", {1, "x"}}}), (Json{{"id", {{"page", {1, "x"}}}}, {"ok", nullptr}}));
  Json bad = reply_to(nullptr);
  EXPECT_EQ(bad.value("err", "").rfind("bad request: ", 0), 0u) << bad;
  EXPECT_TRUE(reply_to("n").contains("err"));
  EXPECT_EQ(reply_to("u"), (Json{{"id", "u"}, {"err", "Command Install not found"}}));
  EXPECT_EQ(reply_to("a"), (Json{{"id", "a"}, {"err", "command set_game_args missing required key args"}}));
  Json info = reply_to("g")["ok"];
  EXPECT_EQ(info["server"], "http://127.0.0.1:9");
  EXPECT_EQ(info["games"], Json::object());
  EXPECT_EQ(m.finish(), 0);
}

// The stalled server keeps the install's download open. quit must still end the process within 2
// seconds with status 0, and without an mv-done.
TEST_F(Commands, QuitEndsAtOnceEvenWithAJobRunning) {
  GameBuild b;
  b.files = {{"a.bin", random_bytes(2 << 20, 3)}};
  publish_by_hand(home.path() / "site", "m.json", b);
  Server server(home.path() / "site", {"--stall", "60"});
  Mvctl m(server.url());
  m.call("save_settings", {{"patch", {{"install_root", (home.path() / "Games").string()}}}});
  m.send("install", {{"id", "g"}, {"folder", "G"}, {"channel", "live"}, {"manifest", "m.json"}, {"force", false}});
  ASSERT_TRUE(m.wait_for([](const Json& l) { return l.value("event", "") == "mv-progress"; }, 10s));
  const auto asked = std::chrono::steady_clock::now();
  int id = m.send("quit");
  EXPECT_EQ(m.child().wait(5s), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s);
  (void)id;
  EXPECT_TRUE(m.events("mv-done").empty()) << "the job ends with the process";
}

TEST_F(Commands, SettingsSurviveARestartAndABadFileIsSetAside) {
  {
    Mvctl m("http://127.0.0.1:9");
    ASSERT_TRUE(m.call("save_settings", {{"patch", {{"limit_mbps", 5}, {"reduce_motion", true}}}}).contains("ok"));
    EXPECT_EQ(m.finish(), 0);
  }
  {
    Mvctl m("http://127.0.0.1:9");
    Json s = m.call("get_info")["ok"]["settings"];
    EXPECT_EQ(s["limit_mbps"], 5.0);
    EXPECT_EQ(s["reduce_motion"], true);
    EXPECT_EQ(m.finish(), 0);
  }
  // A settings file that is not valid JSON makes mvctl fall back to defaults (limit_mbps 0). The
  // bad file is moved aside to a settings.json.bad-… name with its content unchanged.
  write_file(home.launcher_data() / "settings.json", "{ broken");
  Mvctl m("http://127.0.0.1:9");
  EXPECT_EQ(m.call("get_info")["ok"]["settings"]["limit_mbps"], 0.0);
  EXPECT_EQ(m.finish(), 0);
  bool set_aside = false;
  for (const auto& e : fs::directory_iterator(home.launcher_data())) {
    set_aside = set_aside || (e.path().filename().string().rfind("settings.json.bad-", 0) == 0 &&
                              read_file(e.path()) == "{ broken");
  }
  EXPECT_TRUE(set_aside);
}

// Saves cut by kill -9 while a temporary file is being written leave at most
// one temporary file beside the settings, and the settings stay whole.
TEST_F(Commands, SavesCutByAKillLeaveAtMostOneTemporaryFile) {
  const fs::path folder = home.launcher_data();
  Json notices = Json::array();
  // 10000 notices make each save large, so its temporary file lasts long enough to be caught by a
  // kill.
  for (int i = 0; i < 10000; ++i) notices.push_back("notice-" + std::to_string(i));
  auto temporaries = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
      if (e.path().extension() == ".tmp") names.push_back(e.path().filename().string());
    return names;
  };
  {
    Mvctl m("http://127.0.0.1:9");
    // Seeds a complete settings file, so every later round starts from a whole one.
    ASSERT_TRUE(m.call("save_settings", {{"patch", {{"read_notices", notices}, {"limit_mbps", 100}}}}).contains("ok"));
    EXPECT_EQ(m.finish(), 0);
  }
  // A round counts when the temporary file made in it is still there after
  // the kill: a writer that takes a new name per save leaves one per round.
  int cut = 0;
  // At most 12 rounds are tried; the loop stops once two rounds have caught a save partway
  // through.
  for (int round = 0; round < 12 && cut < 2; ++round) {
    Mvctl m("http://127.0.0.1:9");
    ASSERT_TRUE(m.call("get_info").contains("ok"));
    // The watch is set before the save is sent, so the temporary file's creation cannot be missed.
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, folder.c_str(), IN_CREATE), 0);
    m.send("save_settings", {{"patch", {{"read_notices", notices}, {"limit_mbps", round}}}});
    // Kill as soon as a temporary file appears.
    std::set<std::string> made;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (made.empty() && std::chrono::steady_clock::now() < deadline) {
      pollfd p{watch, POLLIN, 0};
      if (::poll(&p, 1, 1000) <= 0) continue;
      alignas(inotify_event) char buf[4096];
      const ssize_t n = ::read(watch, buf, sizeof buf);
      // inotify events vary in length: each is the fixed header followed by len bytes of name, so
      // the offset moves past both.
      for (ssize_t at = 0; at < n;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
        const std::string name = ev->len ? ev->name : "";
        if (fs::path(name).extension() == ".tmp") made.insert(name);
        at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      }
    }
    m.child().kill(SIGKILL);
    // 128 + SIGKILL is how Child::wait reports a death by that signal.
    ASSERT_EQ(m.child().wait(30s), 128 + SIGKILL);
    ::close(watch);
    ASSERT_FALSE(made.empty()) << "no save started in round " << round;
    // symlink_status is used so that even a dangling symlink counts as a file still present.
    for (const auto& name : made) cut += fs::exists(fs::symlink_status(folder / name)) ? 1 : 0;
  }
  ASSERT_GE(cut, 2) << "the kills never caught a save in the middle";
  // Across all the cut rounds at most one .tmp file may remain, which rules out a writer that
  // takes a new name for each save.
  EXPECT_LE(temporaries().size(), 1u) << testing::PrintToString(temporaries());
  // Whole: one finished save or another, never a cut one.
  const Json saved = Json::parse(read_file(folder / "settings.json"), nullptr, false);
  ASSERT_TRUE(saved.is_object());
  EXPECT_EQ(saved["read_notices"], notices);
  Mvctl m("http://127.0.0.1:9");
  EXPECT_EQ(m.call("get_info")["ok"]["settings"]["limit_mbps"], saved["limit_mbps"]);
  // A save after the kills must still work without adding a second temporary file.
  ASSERT_TRUE(m.call("save_settings", {{"patch", {{"limit_mbps", 7}}}}).contains("ok"));
  EXPECT_EQ(m.finish(), 0);
  EXPECT_EQ(Json::parse(read_file(folder / "settings.json"))["limit_mbps"], 7.0);
  EXPECT_LE(temporaries().size(), 1u);
}

}  // namespace
}  // namespace mv::test
