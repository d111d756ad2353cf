// The install job end to end: mvctl installs from mvserve into a private
// HOME; the tree on disk, the bytes served and the events are checked.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <random>
#include <thread>

#include "fake_env.h"
#include "game_fixture.h"
#include "mv/core/app.h"
#include "mv/core/settings.h"
#include "mv/core/uninstall.h"
#include "state.h"
#include "uninstall.h"

namespace mv::test {
namespace {

class Install : public GameFixture {
 protected:
  // Bytes of blobs served since `before`, for one job (which also fetched
  // the manifest once).
  std::uint64_t blob_bytes_since(const Server& server, std::uint64_t before, const std::string& manifest = kManifest) {
    return server.bytes_served() - before - fs::file_size(site / manifest);
  }

  static GameBuild v1() {
    GameBuild b;
    b.version = "1.0";
    b.exe = "bin/vale";
    b.keep = {"saves/"};
    b.files = {{"big.pak", random_bytes(3 << 20, 1)},
               {"bin/vale", "#!/bin/sh\necho vale\n"},
               {"data/levels.txt", "level one\n"},
               {"old.dat", random_bytes(70000, 2)},
               {"saves/default.cfg", "volume=5\n"},
               {"empty.flag", ""}};
    return b;
  }

  // The launcher's uninstall of the game, killed (kill -9) right after its
  // n-th deletion.
  void uninstall_killed_after(int deletions) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      App app(load_settings_at_startup().settings);
      int deleted = 0;
      (void)uninstall_game(app, kGame, [&] {
        if (++deleted == deletions) raise(SIGKILL);
      });
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the removal ended before the cut";
  }

  // The setup program's uninstall with its games (and the settings too when
  // asked), killed (kill -9) right after its n-th deletion of a game's files.
  void setup_uninstall_killed_after(int deletions, bool remove_settings = false) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      setup::testing::Recorder rec;
      setup::testing::FakeProcesses no_launcher;
      const std::string image = "launcher";
      auto env = setup::testing::make_env(rec, no_launcher, image);
      env->self_exe = home.path() / "download" / "MorvantaLauncherSetup";
      int deleted = 0;
      env->after_game_file_removed = [&] {
        if (++deleted == deletions) raise(SIGKILL);
      };
      setup::Mode mode;
      (void)setup::uninstall(*env, mode, {.remove_settings = remove_settings, .remove_games = true});
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the removal ended before the cut";
  }
};

TEST_F(Install, FreshInstallThenUpdateFetchesOnlyWhatChanged) {
  // The server tree comes from mvpublish; the manifest address from its catalog.
  GameBuild one = v1();
  const fs::path src = home.path() / "src";
  for (const auto& [path, content] : one.files) write_file(src / path, content);
  const std::vector<std::string> options = {"--exe", "bin/vale", "--keep", "saves/", "--fields",
                                            (home.path() / "fields.json").string()};
  write_file(home.path() / "fields.json", R"({"name": "Iron Vale", "folder": "Vale"})");
  Json published = mvpublish(site, src, kGame, "1.0", options);
  Json catalog = Json::parse(read_file(site / "api/v1/catalog.json"));
  const std::string manifest = catalog["games"][0]["channels"][0]["manifest"];
  const std::string manifest_rel = manifest.substr(1);
  EXPECT_EQ(published["manifest"], manifest);

  Server server(site);
  Mvctl m(server.url());
  set_root(m);

  Json done = m.install(kGame, manifest, false, catalog["games"][0].value("folder", "Vale"));
  ASSERT_TRUE(done.value("ok", false)) << done;
  EXPECT_EQ(done["version"], "1.0");
  EXPECT_EQ(tree(game()), one.files);
  EXPECT_TRUE((fs::status(game() / "bin/vale").permissions() & fs::perms::owner_exec) != fs::perms::none);
  EXPECT_TRUE((fs::status(game() / "big.pak").permissions() & fs::perms::owner_exec) == fs::perms::none);
  Json local = settings()["games"][kGame];
  EXPECT_EQ(local["version"], "1.0");
  EXPECT_EQ(local["channel"], "live");
  EXPECT_EQ(local["exe"], "bin/vale");
  EXPECT_EQ(local["path"], game().string());
  std::uint64_t total = 0;
  for (const auto& [p, c] : one.files) total += c.size();
  EXPECT_EQ(local["size"], total);
  EXPECT_EQ(index()["version"], "1.0");
  EXPECT_EQ(index()["files"].size(), one.files.size());
  // The empty file needed no request.
  EXPECT_EQ(server.stats()["gets"].count("/blobs/e3/" + sha256_hex("")), 0u);
  std::uint64_t served = server.bytes_served();

  // Progress: checking first, then the phases in order, all for this game.
  const std::vector<std::string> order = {"checking", "verifying", "downloading"};
  auto progress = m.events("mv-progress", kGame);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front()["phase"], "checking");
  std::size_t at = 0;
  for (const auto& p : progress) {
    auto phase = std::find(order.begin(), order.end(), p["phase"].get<std::string>());
    ASSERT_NE(phase, order.end()) << p;
    EXPECT_GE(static_cast<std::size_t>(phase - order.begin()), at) << "phases go forward only";
    at = phase - order.begin();
    if (p["phase"] == "downloading") {
      EXPECT_LE(p["done"].get<std::uint64_t>(), p["total"].get<std::uint64_t>());
    }
  }

  // Version 2: one file changed, one added, one dropped, a kept one dropped.
  GameBuild two = one;
  two.files["data/levels.txt"] = "level one\nlevel two\n";
  two.files["new/extra.bin"] = random_bytes(50000, 3);
  two.files.erase("old.dat");
  two.files.erase("saves/default.cfg");
  fs::remove_all(src);
  for (const auto& [path, content] : two.files) write_file(src / path, content);
  published = mvpublish(site, src, kGame, "2.0", options);
  EXPECT_EQ(published["new_blobs"], 2) << "only new content is stored";
  // A file the player made is never touched.
  write_file(game() / "saves/slot1.sav", "player data");

  done = m.install(kGame, manifest);
  ASSERT_TRUE(done.value("ok", false)) << done;
  EXPECT_EQ(done["version"], "2.0");
  EXPECT_EQ(blob_bytes_since(server, served, manifest_rel),
            two.files["data/levels.txt"].size() + two.files["new/extra.bin"].size());
  auto expected = two.files;
  expected["saves/default.cfg"] = "volume=5\n";  // kept by the manifest's keep
  expected["saves/slot1.sav"] = "player data";
  EXPECT_EQ(tree(game()), expected);
  EXPECT_EQ(settings()["games"][kGame]["version"], "2.0");

  // Nothing changed: nothing fetched, no download phase, and neither record
  // is written again (a rewrite would be a new file).
  served = server.bytes_served();
  const auto reports_before = m.events("mv-progress", kGame).size();
  const auto file_id = [](const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
  };
  const fs::path index_file = game() / ".mvlauncher" / "index.json";
  const fs::path settings_file = home.launcher_data() / "settings.json";
  const auto index_id = file_id(index_file);
  const auto settings_id = file_id(settings_file);
  done = m.install(kGame, manifest);
  ASSERT_TRUE(done.value("ok", false)) << done;
  EXPECT_EQ(blob_bytes_since(server, served, manifest_rel), 0u);
  EXPECT_EQ(file_id(index_file), index_id);
  EXPECT_EQ(file_id(settings_file), settings_id);
  auto after = m.events("mv-progress", kGame);
  for (std::size_t i = reports_before; i < after.size(); ++i) EXPECT_NE(after[i]["phase"], "downloading");

  EXPECT_EQ(m.events("mv-done", kGame).size(), 3u) << "one mv-done per job";
  EXPECT_EQ(m.finish(), 0);
}

TEST_F(Install, ForcedRepairReplacesADamagedFileTheIndexTrusts) {
  GameBuild one = v1();
  publish_by_hand(site, kManifest, one);
  Server server(site);
  Mvctl m(server.url());
  set_root(m);
  ASSERT_TRUE(m.install(kGame, kManifest, false, "Vale").value("ok", false));

  // Same length, same modification time, different bytes.
  const fs::path damaged = game() / "big.pak";
  const auto when = fs::last_write_time(damaged);
  std::string bytes = read_file(damaged);
  bytes[12345] ^= 0x5A;
  write_file(damaged, bytes);
  fs::last_write_time(damaged, when);

  std::uint64_t served = server.bytes_served();
  ASSERT_TRUE(m.install(kGame, kManifest).value("ok", false));
  EXPECT_EQ(blob_bytes_since(server, served), 0u) << "an update trusts the index";
  served = server.bytes_served();
  EXPECT_NE(read_file(damaged), one.files["big.pak"]);

  ASSERT_TRUE(m.install(kGame, kManifest, true).value("ok", false));
  EXPECT_EQ(blob_bytes_since(server, served), one.files["big.pak"].size()) << "repair fetches only the damaged file";
  EXPECT_EQ(tree(game()), one.files);
}

// A kill while the index was written leaves its temporary file in
// .mvlauncher: the next job for the game removes it, also an update or a
// repair that has nothing to write. A file of that name anywhere else is
// the game's or the player's and stays, and so does everything a
// .mvlauncher that is a link leads to.
TEST_F(Install, TheNextJobRemovesTheIndexWritesAKillLeft) {
  GameBuild one = v1();
  one.files["index.tmp"] = "the game's own";
  publish_by_hand(site, kManifest, one);
  Server server(site);
  Mvctl m(server.url());
  set_root(m);
  ASSERT_TRUE(m.install(kGame, kManifest, false, "Vale").value("ok", false));
  const fs::path records = game() / ".mvlauncher";
  const std::string index_text = read_file(records / "index.json");

  for (const bool force : {false, true}) {
    SCOPED_TRACE(force ? "a repair" : "an update with nothing to do");
    write_file(records / "index.tmp", index_text.substr(0, 40));
    write_file(records / "index.tmp.k3Xq9a", index_text.substr(0, 20));
    write_file(game() / "saves" / "index.tmp", "the player's");
    ASSERT_TRUE(m.install(kGame, kManifest, force).value("ok", false));
    EXPECT_FALSE(fs::exists(fs::symlink_status(records / "index.tmp")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(records / "index.tmp.k3Xq9a")));
    EXPECT_EQ(read_file(records / "index.json"), index_text);
    EXPECT_EQ(read_file(game() / "index.tmp"), "the game's own");
    EXPECT_EQ(read_file(game() / "saves" / "index.tmp"), "the player's");
  }

  // A .mvlauncher that is a link is not the launcher's to touch.
  const fs::path elsewhere = home.path() / "elsewhere";
  fs::rename(records, elsewhere);
  fs::create_directory_symlink(elsewhere, records);
  write_file(elsewhere / "index.tmp", "not through a link");
  (void)m.install(kGame, kManifest);
  EXPECT_EQ(read_file(elsewhere / "index.tmp"), "not through a link");
  EXPECT_EQ(m.finish(), 0);
}

TEST_F(Install, PauseStopsTheJobAndAResumeFetchesOnlyTheRest) {
  GameBuild b;
  b.files = {{"huge.pak", random_bytes(8 << 20, 7)}};
  publish_by_hand(site, kManifest, b);
  Server server(site);
  Mvctl m(server.url());
  set_root(m);
  ASSERT_TRUE(m.call("save_settings", {{"patch", {{"limit_mbps", 2}}}}).contains("ok"));

  ASSERT_TRUE(m.call("install", {{"id", kGame}, {"folder", "Vale"}, {"channel", "live"}, {"manifest", kManifest},
                                 {"force", false}})
                  .contains("ok"));
  auto downloading = m.wait_for(
      [](const Json& l) {
        return l.value("event", "") == "mv-progress" && l["payload"]["phase"] == "downloading" &&
               l["payload"]["done"].get<std::uint64_t>() > (1u << 20);
      },
      30s);
  ASSERT_TRUE(downloading);
  EXPECT_EQ(m.call("get_info")["ok"]["jobs"], Json::array({kGame}));
  ASSERT_TRUE(m.call("pause", {{"id", kGame}}).contains("ok"));
  Json done = m.wait_done(kGame, 10s);
  const Json info = m.call("get_info")["ok"];
  EXPECT_EQ(info["jobs"], Json::array());
  const auto partial = fs::file_size(game() / "huge.pak.mvpart");
  // The job measured what it keeps before it ended: the figure needs no wait.
  EXPECT_EQ(info["games"][kGame].value("kept", std::uint64_t{0}), partial) << info["games"];
  EXPECT_EQ(done, (Json{{"id", kGame}, {"ok", false}, {"cancelled", true}, {"error", "cancelled"}, {"offline", false},
                        {"kept", partial}, {"total", 8 << 20}}));
  EXPECT_GT(partial, 1u << 20);
  EXPECT_FALSE(fs::exists(game() / "huge.pak"));
  EXPECT_EQ(settings()["games"][kGame]["version"], "") << "a paused first install is not installed";

  const std::uint64_t served = server.bytes_served();
  ASSERT_TRUE(m.call("save_settings", {{"patch", {{"limit_mbps", 0}}}}).contains("ok"));
  done = m.install(kGame, kManifest);
  ASSERT_TRUE(done.value("ok", false)) << done;
  EXPECT_EQ(blob_bytes_since(server, served), b.files["huge.pak"].size() - partial);
  EXPECT_EQ(tree(game()), b.files);
}

TEST_F(Install, KilledAtRandomMomentsThenFinishedByteExact) {
  GameBuild b;
  for (int i = 0; i < 12; ++i) b.files["part" + std::to_string(i) + ".bin"] = random_bytes((200 + i * 90) << 10, 100 + i);
  b.files["tiny/a.txt"] = "a";
  publish_by_hand(site, kManifest, b);
  Server server(site);
  std::mt19937 rng(::testing::UnitTest::GetInstance()->random_seed());
  for (int round = 0; round < 5; ++round) {
    Mvctl m(server.url());
    set_root(m);
    ASSERT_TRUE(m.call("save_settings", {{"patch", {{"limit_mbps", 4}}}}).contains("ok"));
    m.send("install", {{"id", kGame}, {"folder", "Vale"}, {"channel", "live"}, {"manifest", kManifest}, {"force", false}});
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(30, 700)(rng)));
    m.child().kill(SIGKILL);
    ASSERT_EQ(m.child().wait(10s), 128 + SIGKILL);
  }
  // Files already complete and verified on disk must not be fetched again.
  std::vector<std::string> complete;
  for (const auto& [path, content] : b.files) {
    if (fs::exists(game() / path) && read_file(game() / path) == content) complete.push_back(path);
  }
  Json before = server.stats()["gets"];

  Mvctl m(server.url());
  set_root(m);
  ASSERT_TRUE(m.call("save_settings", {{"patch", {{"limit_mbps", 0}}}}).contains("ok"));
  Json done = m.install(kGame, kManifest);
  ASSERT_TRUE(done.value("ok", false)) << done;
  EXPECT_EQ(tree(game()), b.files);
  Json after = server.stats()["gets"];
  for (const auto& path : complete) {
    const std::string sha = sha256_hex(b.files[path]);
    const std::string blob = "/blobs/" + sha.substr(0, 2) + "/" + sha;
    EXPECT_EQ(after.value(blob, 0), before.value(blob, 0)) << path << " was fetched again";
  }
  for (const auto& entry : fs::recursive_directory_iterator(game())) {
    EXPECT_NE(entry.path().extension(), ".mvpart") << entry.path();
  }
  EXPECT_EQ(settings()["games"][kGame]["version"], "1.0");
}

// Links a player or another program left in the game folder: a partial
// file that is a link, and a link where an empty file goes. Neither is
// written through; the job puts regular files in their place.
TEST_F(Install, LinksInTheGameFolderAreReplacedNeverWrittenThrough) {
  GameBuild b;
  b.files = {{"data.bin", random_bytes(100000, 21)}, {"empty.flag", ""}, {"saves/player.sav", "level 9"}};
  publish_by_hand(site, kManifest, b);
  const fs::path outside = home.path() / "outside";
  write_file(outside / "victim", "keep me");
  fs::create_directories(game() / "saves");
  fs::create_symlink(outside / "victim", game() / "data.bin.mvpart");
  write_file(game() / "saves/player.sav", "level 9");
  fs::create_symlink("saves/player.sav", game() / "empty.flag");

  Server server(site);
  Mvctl m(server.url());
  set_root(m);
  Json done = m.install(kGame, kManifest, false, "Vale");
  ASSERT_TRUE(done.value("ok", false)) << done;
  EXPECT_EQ(read_file(outside / "victim"), "keep me");
  EXPECT_EQ(read_file(game() / "saves/player.sav"), "level 9");
  for (const char* name : {"data.bin", "empty.flag"}) {
    EXPECT_EQ(fs::symlink_status(game() / name).type(), fs::file_type::regular) << name;
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(game() / "data.bin.mvpart")));
  EXPECT_EQ(tree(game()), b.files);

  // The next repair finds everything in order.
  ASSERT_TRUE(m.install(kGame, kManifest, true).value("ok", false));
  EXPECT_EQ(tree(game()), b.files);
}

// Files the manifest marks "exec" get execute bits once placed, and a later
// job (an update that trusts the index, or a repair) gives back lost ones.
TEST_F(Install, ExecutableFilesGetAndKeepTheirExecuteBits) {
  GameBuild b;
  b.files = {{"bin/helper", "#!/bin/sh\necho hi\n"}, {"tools/run.sh", "#!/bin/sh\n"}, {"data.txt", "data"},
             {"empty.sh", ""}};
  b.exec = {"bin/helper", "tools/run.sh", "empty.sh"};
  publish_by_hand(site, kManifest, b);
  Server server(site);
  Mvctl m(server.url());
  set_root(m);
  auto executable = [&](const std::string& rel) {
    return (fs::status(game() / rel).permissions() & fs::perms::owner_exec) != fs::perms::none;
  };
  ASSERT_TRUE(m.install(kGame, kManifest, false, "Vale").value("ok", false));
  for (const auto& rel : b.exec) EXPECT_TRUE(executable(rel)) << rel;
  EXPECT_FALSE(executable("data.txt"));

  for (const bool force : {false, true}) {
    SCOPED_TRACE(force ? "repair" : "update");
    for (const auto& rel : b.exec) {
      fs::permissions(game() / rel, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                      fs::perm_options::remove);
    }
    const std::uint64_t served = server.bytes_served();
    ASSERT_TRUE(m.install(kGame, kManifest, force).value("ok", false));
    EXPECT_EQ(server.bytes_served() - served, fs::file_size(site / kManifest)) << "no file is fetched again";
    for (const auto& rel : b.exec) EXPECT_TRUE(executable(rel)) << rel;
    EXPECT_FALSE(executable("data.txt"));
  }
}

// The longest names mvpublish accepts (248 bytes in a part, counted in bytes,
// so the partial download's name of 255 bytes still fits) install, and
// uninstall removes them again.
TEST_F(Install, TheLongestNamesThatPublishInstallAndUninstall) {
  std::string letters;
  for (int i = 0; i < 124; ++i) letters += "\xC3\xA9";  // 248 bytes
  GameBuild b;
  b.files = {{std::string(248, 'f'), random_bytes(200000, 3)},
             {std::string(248, 'd') + "/" + letters, "deep"},
             {"short.txt", "short"}};
  const fs::path src = home.path() / "src";
  for (const auto& [path, content] : b.files) write_file(src / path, content);
  const std::string manifest = mvpublish(site, src, kGame, "1.0")["manifest"];
  Server server(site);
  Mvctl m(server.url());
  set_root(m);
  Json done = m.install(kGame, manifest, false, "Vale");
  ASSERT_TRUE(done.value("ok", false)) << done;
  EXPECT_EQ(tree(game()), b.files);
  ASSERT_TRUE(m.call("uninstall", {{"id", kGame}}).contains("ok"));
  EXPECT_FALSE(fs::exists(game()));
}

// One rule for the games folder, wherever its text comes from: a full path
// without a ".." part, used and stored in its plain form ("//", "/./", a
// trailing "/" dropped). What the rule refuses, save_settings refuses, and
// install refuses it from a settings file edited by hand, placing nothing;
// the same holds for a game's own folder written there by hand. Whatever
// install does place, uninstall removes again.
TEST_F(Install, GamesFolderIsAcceptedOnlyWhereItsGameCanBeUninstalled) {
  GameBuild b;
  b.files = {{"bin/orbit", "#!/bin/sh\n"}, {"data/a.pak", random_bytes(5000, 4)}};
  publish_by_hand(site, kManifest, b);
  Server server(site);
  const std::string h = home.path().string(), games = h + "/Games";
  auto up = [](const std::string& whose, const std::string& folder) {
    return whose + " \"" + folder + "\" cannot contain \"..\".";
  };
  auto not_full = [](const std::string& whose, const std::string& folder) {
    return whose + " \"" + folder + "\" is not a full path.";
  };
  struct Case {
    std::string root;       // install_root in settings.json
    std::string game_path;  // the game's folder written there too, when not empty
    std::string refusal;    // "" when the game is installed into <HOME>/Games/Vale
  };
  const Case cases[] = {
      {h + "/a/../Games", "", up("The games folder", h + "/a/../Games")},
      {games + "/sub/..", "", up("The games folder", games + "/sub/..")},
      {h + "//Games/./", "", ""},
      {games + "/", "", ""},
      {"Games", "", not_full("The games folder", "Games")},
      {"", "", not_full("The games folder", "")},
      {games, games + "/sub/../Vale", up("The game's folder", games + "/sub/../Vale")},
      {games, games + "//Vale/./", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root + " | " + c.game_path);
    Json file = {{"install_root", c.root}};
    if (!c.game_path.empty()) file["games"][kGame]["path"] = c.game_path;
    write_file(home.launcher_data() / "settings.json", file.dump());
    Mvctl m(server.url());
    Json r = m.install(kGame, kManifest, false, "Vale");
    if (!c.refusal.empty()) {
      EXPECT_EQ(r.value("error", ""), c.refusal) << r;
      EXPECT_TRUE(r.value("refused", false)) << r;
      EXPECT_FALSE(fs::exists(h + "/a"));
      EXPECT_FALSE(fs::exists(games));
      if (c.game_path.empty()) {
        EXPECT_EQ(settings(), file) << "the file is left as the player wrote it";
        r = m.call("save_settings", {{"patch", {{"install_root", c.root}}}});
        EXPECT_EQ(r.value("err", ""), c.refusal) << r;
        EXPECT_EQ(settings(), file);
      }
      continue;
    }
    ASSERT_TRUE(r.value("ok", false)) << r;
    if (c.game_path.empty()) {
      EXPECT_EQ(settings()["games"][kGame]["path"], game().string());
    }
    EXPECT_EQ(tree(game()), b.files);
    write_file(game() / "saves/slot1.sav", "player data");

    r = m.call("uninstall", {{"id", kGame}});
    ASSERT_TRUE(r.contains("ok")) << r;
    EXPECT_FALSE(settings()["games"].contains(kGame));
    EXPECT_FALSE(fs::exists(game() / "bin"));
    EXPECT_FALSE(fs::exists(game() / "data"));
    EXPECT_EQ(read_file(game() / "saves/slot1.sav"), "player data");

    if (c.game_path.empty()) {
      r = m.call("save_settings", {{"patch", {{"install_root", c.root}}}});
      ASSERT_TRUE(r.contains("ok")) << r;
      EXPECT_EQ(settings()["install_root"], games);
    }
    fs::remove_all(games);
  }
}

// A build that changes only which files are executable: the verified files
// get exactly the bits the new manifest says, gained or lost, and nothing is
// fetched again.
TEST_F(Install, ExecuteBitsFollowTheManifestBothWaysWithoutFetching) {
  GameBuild one;
  one.files = {{"bin/helper", "#!/bin/sh\necho hi\n"}, {"tools/run.sh", "#!/bin/sh\n"}, {"data.txt", "data"}};
  one.exec = {"bin/helper", "tools/run.sh"};
  GameBuild two = one;
  two.version = "2.0";
  two.exec = {"tools/run.sh", "data.txt"};
  auto executable = [&](const std::string& rel) {
    return (fs::status(game() / rel).permissions() & (fs::perms::owner_exec | fs::perms::group_exec |
                                                      fs::perms::others_exec)) != fs::perms::none;
  };
  publish_by_hand(site, kManifest, one);
  Server server(site);
  Mvctl m(server.url());
  set_root(m);
  ASSERT_TRUE(m.install(kGame, kManifest, false, "Vale").value("ok", false));
  for (const auto& [build, force] : {std::pair{&two, false}, std::pair{&one, true}, std::pair{&two, true}}) {
    SCOPED_TRACE(build->version + (force ? " repair" : " update"));
    publish_by_hand(site, kManifest, *build);
    const std::uint64_t served = server.bytes_served();
    ASSERT_TRUE(m.install(kGame, kManifest, force).value("ok", false));
    EXPECT_EQ(server.bytes_served() - served, fs::file_size(site / kManifest)) << "no file is fetched again";
    for (const auto& [rel, content] : build->files) EXPECT_EQ(executable(rel), build->exec.count(rel) == 1) << rel;
  }
}

// kill -9 in the middle of an uninstall: after the restart the game reads
// as being removed, not as a first install cut short, with what is left of
// its files (`kept`, measured in the background: it comes in a later
// answer), until an uninstall completes, the launcher's or the setup
// program's; an install of the id clears the mark and brings the game back
// whole in its folder.
TEST_F(Install, AnUninstallCutShortReadsAsRemovingUntilFinishedOrInstalledAgain) {
  const GameBuild b = v1();
  publish_by_hand(site, kManifest, b);
  Server server(site);
  enum class Then { install, uninstall, setup_removal };
  for (Then then : {Then::install, Then::uninstall, Then::setup_removal}) {
    SCOPED_TRACE("then " + std::to_string(static_cast<int>(then)));
    {
      Mvctl m(server.url());
      set_root(m);
      ASSERT_TRUE(m.install(kGame, kManifest, false, "Vale").value("ok", false));
    }
    write_file(game() / "saves/slot1.sav", "player data");
    uninstall_killed_after(2);
    EXPECT_EQ(settings()["games"][kGame].value("removing", false), true) << settings();

    std::uint64_t left_bytes = 0;
    for (const auto& [rel, content] : b.files) {
      if (fs::exists(game() / rel)) left_bytes += content.size();
    }
    ASSERT_GT(left_bytes, 0u);

    Mvctl m(server.url());
    Json g;
    for (const auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;) {
      g = m.call("get_info")["ok"]["games"][kGame];
      EXPECT_EQ(g.value("removing", false), true) << g;
      EXPECT_EQ(g.value("version", "?"), "") << g;
      if (g.contains("kept")) break;
      std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(g.value("kept", std::uint64_t{0}), left_bytes) << g;
    std::map<std::string, std::string> left = {{"saves/slot1.sav", "player data"}};
    switch (then) {
      case Then::install: {
        Json done = m.install(kGame, kManifest, false, "Elsewhere");
        ASSERT_TRUE(done.value("ok", false)) << done;
        Json g = m.call("get_info")["ok"]["games"][kGame];
        EXPECT_FALSE(g.contains("removing")) << g;
        EXPECT_EQ(g.value("path", ""), game().string()) << "back in its own folder";
        EXPECT_FALSE(settings()["games"][kGame].contains("removing")) << settings();
        left.insert(b.files.begin(), b.files.end());
        break;
      }
      case Then::uninstall: {
        ASSERT_TRUE(m.call("uninstall", {{"id", kGame}}).contains("ok"));
        EXPECT_FALSE(m.call("get_info")["ok"]["games"].contains(kGame));
        EXPECT_FALSE(settings()["games"].contains(kGame)) << settings();
        break;
      }
      case Then::setup_removal: {
        EXPECT_EQ(m.finish(), 0);
        const auto listed = setup::installed_game_paths(settings()["games"]);
        ASSERT_EQ(listed, (std::vector<std::pair<std::string, std::string>>{{kGame, game().string()}}));
        EXPECT_TRUE(setup::remove_listed_game(listed[0].second));
        break;
      }
    }
    EXPECT_EQ(tree(game()), left);
  }
}

// kill -9 in the middle of the setup program's removal of a large game, with
// the settings kept or to be removed after the games: the game reads as
// being removed, as after the launcher's own uninstall cut short, never as
// installed with files missing; the launcher's uninstall finishes the
// removal.
TEST_F(Install, ASetupUninstallCutShortLeavesTheGameForTheLauncherToFinish) {
  GameBuild b;
  b.version = "1.0";
  for (int i = 0; i < 200; ++i) b.files["data/part" + std::to_string(i) + ".bin"] = random_bytes(1000 + i, i);
  b.files["bin/vale"] = "#!/bin/sh\n";
  b.exe = "bin/vale";
  publish_by_hand(site, kManifest, b);
  Server server(site);
  // The first file, one in the middle, the last file, the index folder.
  const std::pair<int, bool> cuts[] = {{1, false}, {100, false}, {1, true}, {100, true}, {201, true}, {204, true}};
  for (const auto& [cut, remove_settings] : cuts) {
    SCOPED_TRACE("killed after deletion " + std::to_string(cut) + (remove_settings ? ", settings removed" : ""));
    {
      Mvctl m(server.url());
      set_root(m);
      const Json installed = m.install(kGame, kManifest, false, "Vale");
      ASSERT_TRUE(installed.value("ok", false)) << installed;
      ASSERT_TRUE(m.call("set_game_args", {{"id", kGame}, {"args", "--fast"}}).contains("ok"));
    }
    write_file(game() / "saves/slot1.sav", "player data");
    setup_uninstall_killed_after(cut, remove_settings);
    const Json record = settings()["games"][kGame];
    EXPECT_EQ(record, (Json{{"path", game().string()}, {"channel", ""}, {"version", ""}, {"exe", ""},
                           {"exe_args", Json::array()}, {"args", "--fast"}, {"size", 0}, {"removing", true}}));

    Mvctl m(server.url());
    Json g = m.call("get_info")["ok"]["games"][kGame];
    EXPECT_EQ(g.value("removing", false), true) << g;
    EXPECT_EQ(g.value("version", "?"), "") << g;
    Json r = m.call("uninstall", {{"id", kGame}});
    EXPECT_TRUE(r.contains("ok") && r["ok"].is_null()) << r;
    EXPECT_FALSE(m.call("get_info")["ok"]["games"].contains(kGame));
    EXPECT_EQ(m.finish(), 0);
    EXPECT_FALSE(settings()["games"].contains(kGame)) << settings();
    EXPECT_EQ(tree(game()), (std::map<std::string, std::string>{{"saves/slot1.sav", "player data"}}));
  }
}

TEST_F(Install, EndOfInputWaitsForTheRunningJob) {
  GameBuild b;
  b.files = {{"a.bin", random_bytes(1 << 20, 9)}};
  publish_by_hand(site, kManifest, b);
  Server server(site, {"--delay-ms", "300"});
  Mvctl m(server.url());
  set_root(m);
  m.send("install", {{"id", kGame}, {"folder", "Vale"}, {"channel", "live"}, {"manifest", kManifest}, {"force", false}});
  EXPECT_EQ(m.finish(), 0);
  EXPECT_EQ(m.events("mv-done", kGame).size(), 1u);
  EXPECT_EQ(tree(game()), b.files);
}

}  // namespace
}  // namespace mv::test
