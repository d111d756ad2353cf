// The game folder's records of placed files: whatever way a job ends (a
// failed download, kill -9, a pause), the launcher's uninstall and the setup
// program's game removal find every file the launcher placed, and a later
// job trusts no file it did not verify.
#include <gtest/gtest.h>

#include <signal.h>

#include "game_fixture.h"
#include "mv/core/uninstall.h"
#include "uninstall.h"

namespace mv::test {
namespace {

class Records : public GameFixture {
 protected:
  // Ten files; the second build has other bytes of the same sizes, so a
  // file wrongly trusted would pass for the new build's.
  static GameBuild build(const std::string& version, std::uint32_t seed) {
    GameBuild b;
    b.version = version;
    for (int i = 0; i < 10; ++i) {
      b.files["data/part" + std::to_string(i) + ".bin"] = random_bytes(20000 + 1000 * i, seed + i);
    }
    return b;
  }

  static std::vector<std::string> names(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& [name, content] : tree(folder, {})) out.push_back(name);
    return out;
  }

  // The launcher's and the setup program's removal, each on its own copy of
  // the folder as the job left it, leave nothing of the game behind.
  void expect_records_name_every_file() {
    ASSERT_TRUE(fs::exists(game()));
    const fs::path launcher_copy = home.path() / "ByLauncher" / "Vale";
    const fs::path setup_copy = home.path() / "BySetup" / "Vale";
    for (const auto& copy : {launcher_copy, setup_copy}) {
      fs::remove_all(copy.parent_path());
      fs::create_directories(copy.parent_path());
      fs::copy(game(), copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }
    remove_game_files(launcher_copy);
    EXPECT_FALSE(fs::exists(launcher_copy)) << "left by the launcher: " << testing::PrintToString(names(launcher_copy));
    ASSERT_EQ(check_game_folder(setup_copy.string()).verdict, GameFolder::removable);
    EXPECT_TRUE(setup::remove_listed_game(setup_copy.string()));
    EXPECT_FALSE(fs::exists(setup_copy)) << "left by the setup program: " << testing::PrintToString(names(setup_copy));
  }

  // A repair paused before it checked anything: the manifest comes late, so
  // the pause lands before the first file.
  void paused_repair() {
    Server slow(site, {"--delay-ms", "500"});
    Mvctl m(slow.url());
    ASSERT_TRUE(m.call("install", {{"id", kGame}, {"folder", "Vale"}, {"channel", "live"}, {"manifest", kManifest},
                                   {"force", true}})
                    .contains("ok"));
    ASSERT_TRUE(m.call("pause", {{"id", kGame}}).contains("ok"));
    ASSERT_EQ(m.wait_done(kGame).value("error", ""), "cancelled");
  }

  // The uninstall command itself.
  void expect_uninstall_removes_everything() {
    Server server(site);
    Mvctl m(server.url());
    Json r = m.call("uninstall", {{"id", kGame}});
    EXPECT_TRUE(r.contains("ok") && r["ok"].is_null()) << r;
    EXPECT_FALSE(fs::exists(game())) << "left: " << testing::PrintToString(names(game()));
  }
};

TEST_F(Records, AnUpdateThatFailsKeepsTheOldFilesRecordedAndTrustsNoneOfThem) {
  publish_by_hand(site, kManifest, build("1.0", 1));
  {
    Server server(site);
    Mvctl m(server.url());
    set_root(m);
    ASSERT_TRUE(m.install(kGame, kManifest, false, "Vale").value("ok", false));
  }
  const GameBuild two = build("2.0", 50);
  publish_by_hand(site, kManifest, two);
  {
    Server failing(site, {"--fault-match", "/blobs/", "--status", "500"});
    Mvctl m(failing.url());
    Json done = m.install(kGame, kManifest);
    ASSERT_FALSE(done.value("ok", true)) << done;
    EXPECT_NE(done.value("error", "").find("500"), std::string::npos) << done;
  }
  ASSERT_EQ(tree(game()).size(), 10u) << "the old build stays in place";
  expect_records_name_every_file();
  {
    // Same sizes, other bytes: only hashing tells them apart.
    Server server(site);
    Mvctl m(server.url());
    ASSERT_TRUE(m.install(kGame, kManifest).value("ok", false));
    EXPECT_EQ(tree(game()), two.files);
  }
}

TEST_F(Records, AFirstInstallKilledMidwayLeavesItsPlacedFilesRecorded) {
  GameBuild b;
  for (int i = 0; i < 30; ++i) b.files["f/" + std::to_string(i) + ".bin"] = random_bytes(3000 + i, 300 + i);
  publish_by_hand(site, kManifest, b);
  {
    Server slow(site, {"--delay-ms", "150"});
    Mvctl m(slow.url());
    set_root(m);
    m.send("install", {{"id", kGame}, {"folder", "Vale"}, {"channel", "live"}, {"manifest", kManifest}, {"force", false}});
    auto placed = m.wait_for(
        [](const Json& l) {
          return l.value("event", "") == "mv-progress" && l["payload"]["phase"] == "downloading" &&
                 l["payload"]["files"].get<int>() >= 8;
        },
        60s);
    ASSERT_TRUE(placed);
    m.child().kill(SIGKILL);
    ASSERT_EQ(m.child().wait(10s), 128 + SIGKILL);
  }
  const auto on_disk = tree(game());
  ASSERT_GE(on_disk.size(), 8u);
  ASSERT_LT(on_disk.size(), 30u);
  expect_records_name_every_file();
  expect_uninstall_removes_everything();
}

TEST_F(Records, ARepairPausedBeforeVerifyingLeavesEveryFileRecordedAndUnreachedOnesChecked) {
  const GameBuild one = build("1.0", 1);
  publish_by_hand(site, kManifest, one);
  {
    Server server(site);
    Mvctl m(server.url());
    set_root(m);
    ASSERT_TRUE(m.install(kGame, kManifest, false, "Vale").value("ok", false));
  }
  // Damage the player asks a repair for: same size, same modification time.
  const fs::path damaged = game() / "data/part3.bin";
  const auto when = fs::last_write_time(damaged);
  write_file(damaged, std::string(fs::file_size(damaged), 'x'));
  fs::last_write_time(damaged, when);
  paused_repair();
  {
    // A plain update afterwards checks what the repair never reached.
    Server server(site);
    Mvctl m(server.url());
    ASSERT_TRUE(m.install(kGame, kManifest).value("ok", false));
    EXPECT_EQ(tree(game()), one.files);
  }
  paused_repair();
  expect_records_name_every_file();
  expect_uninstall_removes_everything();
}

// A save shipped by one build, kept by the next one that no longer lists
// it, is the player's from then on, however that job ended: neither a later
// build that keeps nothing nor the uninstall removes the player's progress.
TEST_F(Records, AFileTheBuildKeepsButNoLongerListsBecomesThePlayers) {
  const std::string save = "saves/default.sav";
  GameBuild one, two, three;
  one.files = {{"game.bin", random_bytes(30000, 1)}, {save, "shipped"}};
  two.version = "2.0";
  two.files = {{"game.bin", random_bytes(30000, 2)}};
  two.keep = {"saves/"};
  three.version = "3.0";
  three.files = {{"game.bin", random_bytes(30000, 3)}};
  const std::map<std::string, std::string> progress = {{save, "my progress"}};
  struct Case {
    const char* name;
    std::vector<std::string> server_flags;  // for build 2's job
    bool pause;                             // paused before it verifies anything
    bool completes;
  } cases[] = {
      {"build 2 completes", {}, false, true},
      {"build 2 fails downloading", {"--fault-match", "/blobs/", "--status", "500"}, false, false},
      {"build 2 is paused", {"--delay-ms", "500"}, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const fs::path& p : {site, home.path() / "Games", home.launcher_data()}) fs::remove_all(p);
    publish_by_hand(site, kManifest, one);
    {
      Server server(site);
      Mvctl m(server.url());
      set_root(m);
      ASSERT_TRUE(m.install(kGame, kManifest, false, "Vale").value("ok", false));
    }
    publish_by_hand(site, kManifest, two);
    {
      Server server(site, c.server_flags);
      Mvctl m(server.url());
      if (c.pause) {
        ASSERT_TRUE(m.call("install", {{"id", kGame}, {"folder", "Vale"}, {"channel", "live"}, {"manifest", kManifest},
                                       {"force", false}})
                        .contains("ok"));
        ASSERT_TRUE(m.call("pause", {{"id", kGame}}).contains("ok"));
        ASSERT_EQ(m.wait_done(kGame).value("error", ""), "cancelled");
      } else {
        Json done = m.install(kGame, kManifest);
        ASSERT_EQ(done.value("ok", false), c.completes) << done;
      }
    }
    write_file(game() / save, "my progress");
    publish_by_hand(site, kManifest, three);
    Server server(site);
    Mvctl m(server.url());
    Json done = m.install(kGame, kManifest);
    ASSERT_TRUE(done.value("ok", false)) << done;
    EXPECT_EQ(read_file(game() / save), "my progress");
    Json r = m.call("uninstall", {{"id", kGame}});
    ASSERT_TRUE(r.contains("ok")) << r;
    EXPECT_EQ(tree(game()), progress);
  }
}

// The partial downloads of a build whose job failed are the launcher's: the
// next build that completes clears them (those of files it does not list,
// and those of files it found good without a download) and the folders they
// alone held where it puts a file, so that no partial of ours stays and none
// stands in a build's way.
TEST_F(Records, AnInterruptedBuildsPartialDownloadsNeitherStayNorStandInTheWay) {
  const std::string big1 = random_bytes(300000, 1), big2 = random_bytes(300000, 2), gone = random_bytes(200000, 3);
  struct Case {
    const char* name;
    std::map<std::string, std::string> before, interrupted, after;  // `before` empty: no install first
  } cases[] = {
      {"back to the installed build", {{"big.bin", big2}, {"keep.txt", "2"}}, {{"big.bin", big1}, {"gone.bin", gone}},
       {{"big.bin", big2}, {"keep.txt", "2"}}},
      {"a file where the partial's folder was", {}, {{"sw/inner/f", big1}}, {{"sw", "a file now"}}},
  };
  auto install = [&](const std::map<std::string, std::string>& files, const std::vector<std::string>& server_flags) {
    GameBuild b;
    b.files = files;
    publish_by_hand(site, kManifest, b);
    Server server(site, server_flags);
    Mvctl m(server.url());
    set_root(m);
    return m.install(kGame, kManifest, false, "Vale");
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const fs::path& p : {site, home.path() / "Games", home.launcher_data()}) fs::remove_all(p);
    if (!c.before.empty()) {
      ASSERT_TRUE(install(c.before, {}).value("ok", false));
    }
    // Every download is cut short, so each file keeps a partial download.
    Json cut = install(c.interrupted, {"--truncate", "20000", "--fault-match", "/blobs/"});
    ASSERT_FALSE(cut.value("ok", true)) << cut;
    ASSERT_TRUE(fs::exists(game() / (c.interrupted.begin()->first + ".mvpart")));
    Json done = install(c.after, {});
    ASSERT_TRUE(done.value("ok", false)) << done;
    const auto left = tree(game());
    std::vector<std::string> left_names, wanted;
    for (const auto& [name, content] : left) left_names.push_back(name);
    for (const auto& [name, content] : c.after) wanted.push_back(name);
    EXPECT_EQ(left_names, wanted);
    EXPECT_TRUE(left == c.after);
  }
}

// A file in one build is a folder in the other. Whatever the last job left
// (here a repair paused before it checked anything), the next job clears
// what the launcher placed and the new build no longer lists; a player's
// own file in the way stops it with an error naming that file, and stays.
TEST_F(Records, AFileThatBecomesAFolderOrBackNeverStopsAGameAtABuild) {
  const std::string in_folder = "cfg/opts/a.ini", deeper = "cfg/opts/sub/b.ini", as_file = "cfg/opts";
  struct Case {
    const char* name;
    std::map<std::string, std::string> first, second;
    std::string players_file;  // put in the folder before the second job; "" for none
    std::string error_names;   // "" when the second job succeeds
  } cases[] = {
      {"a folder of launcher files where a file goes", {{in_folder, "a=1"}, {deeper, "b=2"}, {"x.txt", "x"}},
       {{as_file, "opts"}, {"x.txt", "x"}}, "", ""},
      {"a launcher file where a folder goes", {{as_file, "opts"}}, {{in_folder, "a=1"}, {deeper, "b=2"}}, "", ""},
      {"a player's file inside the folder where a file goes", {{in_folder, "a=1"}}, {{as_file, "opts"}},
       "cfg/opts/mine.txt", "cfg/opts/mine.txt"},
      {"a player's file where a folder goes", {{"x.txt", "x"}}, {{in_folder, "a=1"}}, as_file, as_file},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const fs::path& p : {site, home.path() / "Games", home.launcher_data()}) fs::remove_all(p);
    GameBuild first, second;
    first.files = c.first;
    second.files = c.second;
    second.version = "2.0";
    publish_by_hand(site, kManifest, first);
    {
      Server server(site);
      Mvctl m(server.url());
      set_root(m);
      ASSERT_TRUE(m.install(kGame, kManifest, false, "Vale").value("ok", false));
    }
    paused_repair();
    std::map<std::string, std::string> players;
    if (!c.players_file.empty()) {
      players[c.players_file] = "mine";
      write_file(game() / c.players_file, "mine");
    }
    publish_by_hand(site, kManifest, second);
    Server server(site);
    Mvctl m(server.url());
    Json done = m.install(kGame, kManifest);
    if (c.error_names.empty()) {
      ASSERT_TRUE(done.value("ok", false)) << done;
      EXPECT_EQ(tree(game()), second.files);
      // And back again, after another interrupted job.
      publish_by_hand(site, kManifest, first);
      paused_repair();
      Json back = m.install(kGame, kManifest);
      ASSERT_TRUE(back.value("ok", false)) << back;
      EXPECT_EQ(tree(game()), first.files);
    } else {
      ASSERT_FALSE(done.value("ok", true)) << done;
      EXPECT_NE(done.value("error", "").find((game() / c.error_names).string()), std::string::npos) << done;
      EXPECT_EQ(read_file(game() / c.players_file), "mine");
    }
    Json r = m.call("uninstall", {{"id", kGame}});
    ASSERT_TRUE(r.contains("ok")) << r;
    EXPECT_EQ(tree(game()), players) << "only the player's own file stays";
  }
}

// A folder an earlier build emptied is no one's data: build 1 has
// cfg/deep/b.ini, build 2 cfg/a.ini (the update leaves cfg/deep empty),
// build 3 has cfg as a file. Build 3 takes its place. With a player's file
// anywhere inside, nothing there is touched, not even the empty folders
// beside it, and the error names the player's file.
TEST_F(Records, AFolderAnEarlierBuildEmptiedNeverSticksALaterBuild) {
  GameBuild one, two, three;
  one.files = {{"run.sh", "1"}, {"cfg/deep/b.ini", "b=1"}};
  two.files = {{"run.sh", "22"}, {"cfg/a.ini", "a=2"}};
  two.version = "2.0";
  three.files = {{"run.sh", "333"}, {"cfg", "cfg as a file"}};
  three.version = "3.0";
  struct Case {
    const char* name;
    std::vector<std::string> players_files, players_folders;  // put in before build 3
    std::string error_names;                                  // "" when build 3 installs
  } cases[] = {
      {"only empty folders in the way", {}, {"cfg/deep/deeper", "cfg/other"}, ""},
      {"a player's file inside", {"cfg/deep/mine.txt"}, {"cfg/other"}, "cfg/deep/mine.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const fs::path& p : {site, home.path() / "Games", home.launcher_data()}) fs::remove_all(p);
    fs::create_directories(site);
    Server server(site);
    Mvctl m(server.url());
    set_root(m);
    for (const GameBuild* b : {&one, &two}) {
      publish_by_hand(site, kManifest, *b);
      Json done = m.install(kGame, kManifest, false, "Vale");
      ASSERT_TRUE(done.value("ok", false)) << done;
    }
    ASSERT_EQ(fs::symlink_status(game() / "cfg/deep").type(), fs::file_type::directory) << "the update left it";
    for (const auto& f : c.players_files) write_file(game() / f, "mine");
    for (const auto& d : c.players_folders) fs::create_directories(game() / d);
    publish_by_hand(site, kManifest, three);
    Json done = m.install(kGame, kManifest);
    if (c.error_names.empty()) {
      ASSERT_TRUE(done.value("ok", false)) << done;
      EXPECT_EQ(tree(game()), three.files);
      EXPECT_EQ(m.call("get_info").at("ok").at("games").at(kGame).value("version", ""), "3.0");
    } else {
      ASSERT_FALSE(done.value("ok", true)) << done;
      EXPECT_NE(done.value("error", "").find((game() / c.error_names).string()), std::string::npos) << done;
      for (const auto& f : c.players_files) EXPECT_EQ(read_file(game() / f), "mine") << f;
      for (const auto& d : c.players_folders) EXPECT_TRUE(fs::is_directory(game() / d)) << d;
      EXPECT_TRUE(fs::is_directory(game() / "cfg/deep")) << "the folder beside the player's file";
    }
    Json r = m.call("uninstall", {{"id", kGame}});
    ASSERT_TRUE(r.contains("ok")) << r;
  }
}

}  // namespace
}  // namespace mv::test
