// Install -> repair -> uninstall in a private HOME, through the setup
// program's own command handler, without a window.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "files.h"

#include "commands.h"
#include "fake_env.h"
#include "install.h"
#include "known_paths.h"
#include "mv/core/uninstall.h"
#include "mv/platform/desktop_entry.h"
#include "mv/platform/keystore.h"
#include "mv/platform/process.h"
#include "syscall_stand_ins.h"
#include "temp_home.h"
#include "uninstall.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using mv::Json;
using namespace mv::setup;
using namespace mv::setup::testing;
using ::testing::ElementsAre;

namespace {

// The launcher stand-in: a script that notes where it was started, padded
// so that it is written in three chunks.
std::string launcher_image() {
  std::string s = "#!/bin/sh\npwd > \"$MV_SETUP_TEST_OUT\"\nexit 0\n";
  s += "# ";
  s.append(600000 - s.size() - 1, 'x');
  s += "\n";
  return s;
}

struct Call {
  bool handled = false;
  std::optional<mv::Expected<Json>> reply;
};

Call call(const std::shared_ptr<SetupEnv>& env, const std::shared_ptr<Mode>& mode, std::string_view name,
          const Json& args) {
  Call c;
  c.handled = invoke_handler(env, mode, name, args, [&c](mv::Expected<Json> r) { c.reply.emplace(std::move(r)); });
  return c;
}

std::optional<mv::platform::DesktopEntry> read_entry(const fs::path& p) {
  return mv::platform::parse_desktop_entry(slurp(p));
}

std::vector<fs::path> files_in(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path());
  return out;
}

class SetupCycle : public ::testing::Test {
 protected:
  TempHome home;
  Recorder rec;
  FakeProcesses processes;
  std::string image = launcher_image();
  std::string icon = "\x89PNG\r\n\x1a\nnot really an image";
  std::shared_ptr<SetupEnv> env = make_env(rec, processes, image);
  std::shared_ptr<Mode> mode = std::make_shared<Mode>();

  fs::path dir = home.data() / "Programs" / "Morvanta Launcher";
  fs::path games = home.home() / "Morvanta Games";
  fs::path game = games / "g1";
  fs::path setup_program = home.outside() / "setup-program";

  void SetUp() override {
    env->icon = {reinterpret_cast<const unsigned char*>(icon.data()), icon.size()};
    // The setup program "lives" in a folder of its own: with nothing
    // registered, uninstall works on the folder that holds the program,
    // and that must not be the build folder of this test.
    fs::create_directories(home.outside() / "download");
    env->self_exe = home.outside() / "download" / "MorvantaLauncherSetup";
    // What the uninstaller is copied from: a small stand-in for the setup
    // program (this test program is tens of MiB under the sanitizers, and
    // copying it with a flush to disk is slow on a busy machine).
    spit(setup_program, "#!/bin/sh\n# the setup program\n" + std::string(300000, '#') + "\n");
    env->self_read_from = setup_program;
    fs::create_directories(dir.parent_path());
  }

  // A game as the launcher leaves it: indexed files, a partial download,
  // and a save the game wrote itself.
  void make_game() {
    spit(game / "bin" / "game.bin", "exe");
    spit(game / "data" / "a.pak", "pak");
    spit(game / "data" / "b.pak.mvpart", "part");
    spit(game / "saves" / "slot1.sav", "mine");
    spit(game / ".mvlauncher" / "index.json",
         R"({"version":"1","channel":"live","files":{"bin/game.bin":{"size":3,"sha256":"x","mtime":0},)"
         R"("data/a.pak":{"size":3,"sha256":"y","mtime":0}}})");
  }

  void write_launcher_settings() {
    Json s = {{"zz_unknown", {{"kept", true}}},
              {"install_root", "/old/root"},
              {"limit_mbps", 1.0},
              {"autostart", false},
              {"games", {{"g1", {{"path", game.string()}, {"size", 6}, {"version", "1"}}}}}};
    spit(launcher_data_dir() / "settings.json", s.dump(4));
    spit(launcher_data_dir() / "catalog.json", R"({"games":[{"id":"g1","name":"Old"},{"id":"g1","name":"Game One"}]})");
  }

  Json install_args(const std::string& d, const std::string& root, bool desktop, bool autostart) {
    return {{"opts", {{"dir", d}, {"games_root", root}, {"desktop", desktop}, {"autostart", autostart}}}};
  }

  std::vector<std::pair<unsigned, Json>> steps() {
    std::vector<std::pair<unsigned, Json>> out;
    for (auto& p : rec.progress) out.emplace_back(p.step, p.frac);
    return out;
  }

  // Step starts (fraction 0, except step 1's chunk events) at least 350 ms apart.
  void expect_paced() {
    std::vector<std::chrono::steady_clock::time_point> starts;
    unsigned last = 99;
    for (auto& p : rec.progress)
      if (p.step != last) starts.push_back(p.at), last = p.step;
    for (std::size_t i = 1; i < starts.size(); ++i) EXPECT_GE(starts[i] - starts[i - 1], 340ms) << "step " << i;
  }

  std::optional<fs::path> autostart_entry() {
    for (auto& p : files_in(home.config() / "autostart"))
      if (p.extension() == ".desktop") return p;
    return std::nullopt;
  }
};

TEST_F(SetupCycle, InstallRepairUninstallLeavesOnlyWhatThePlayerKeeps) {
  const auto before = home.snapshot();
  make_game();
  write_launcher_settings();

  // Install, with blanks around the folder the page sent.
  auto c = call(env, mode, "install", install_args("  " + dir.string() + " \t", games.string(), true, true));
  ASSERT_TRUE(c.handled);
  ASSERT_TRUE(c.reply && c.reply->ok()) << (c.reply ? c.reply->error() : "no reply");
  EXPECT_EQ(**c.reply, Json(nullptr));

  const fs::path exe = dir / "MorvantaLauncher";
  EXPECT_EQ(slurp(exe), image);
  EXPECT_EQ(fs::status(exe).permissions() & fs::perms::mask, static_cast<fs::perms>(0755));
  EXPECT_TRUE(slurp(dir / "uninstall") == slurp(setup_program));
  EXPECT_TRUE(fs::exists(home.outside() / "download"));
  EXPECT_TRUE(fs::status(dir / "uninstall").permissions() == static_cast<fs::perms>(0755));
  EXPECT_FALSE(fs::exists(dir / "MorvantaLauncher.setup-new"));
  EXPECT_FALSE(fs::exists(dir / ".mvsetup-test"));

  EXPECT_THAT(steps(), ElementsAre(std::pair{0u, Json(0.0)}, std::pair{1u, Json(0.0)}, std::pair{1u, Json(1.0 / 3)},
                                   std::pair{1u, Json(2.0 / 3)}, std::pair{1u, Json(1.0)}, std::pair{2u, Json(0.0)},
                                   std::pair{3u, Json(0.0)}, std::pair{4u, Json(0.0)}));
  expect_paced();

  auto menu = read_entry(home.data() / "applications" / "com.morvanta.launcher.desktop");
  ASSERT_TRUE(menu);
  EXPECT_EQ(menu->exec, std::vector<std::string>{exe.string()});
  EXPECT_EQ(menu->working_dir, dir.string());
  EXPECT_EQ(menu->name, "Morvanta Launcher");
  EXPECT_EQ(slurp(menu->icon), icon);
  auto desk = read_entry(home.home() / "Desktop" / "com.morvanta.launcher.desktop");
  ASSERT_TRUE(desk);
  EXPECT_EQ(desk->exec, std::vector<std::string>{exe.string()});
  auto autostart = autostart_entry();
  ASSERT_TRUE(autostart);
  EXPECT_EQ(read_entry(*autostart)->exec, (std::vector<std::string>{exe.string(), "--minimised"}));

  auto store = mv::platform::KeyStore::user();
  const auto key = mv::platform::kInstalledAppsKey;
  EXPECT_EQ(store.get_string(key, "InstallLocation"), dir.string());
  EXPECT_EQ(store.get_string(key, "DisplayVersion"), "0.3.5");
  EXPECT_EQ(store.get_string(key, "DisplayName"), "Morvanta Launcher");
  EXPECT_EQ(store.get_string(key, "UninstallString"), "\"" + (dir / "uninstall").string() + "\" --uninstall");
  EXPECT_EQ(store.get(key, "NoModify"), mv::platform::StoreValue(std::uint32_t{1}));
  EXPECT_EQ(store.get(key, "EstimatedSize"), mv::platform::StoreValue(std::uint32_t{(600000 + 1023) / 1024}));

  const std::string settings_text = slurp(launcher_data_dir() / "settings.json");
  Json settings = Json::parse(settings_text);
  EXPECT_EQ(settings["zz_unknown"], Json({{"kept", true}}));
  EXPECT_EQ(settings["games"]["g1"]["size"], 6);
  EXPECT_EQ(settings["autostart"], true);
  EXPECT_EQ(settings["install_root"], games.string());
  EXPECT_NE(settings_text.find("\"limit_mbps\": 1.0"), std::string::npos) << settings_text;
  EXPECT_LT(settings_text.find("\"autostart\""), settings_text.find("\"zz_unknown\""));

  // What the page sees now.
  auto state = call(env, mode, "get_state", Json::object());
  ASSERT_TRUE(state.reply && state.reply->ok());
  const Json& st = **state.reply;
  EXPECT_EQ(st["installed"], Json({{"dir", dir.string()}, {"version", "0.3.5"}}));
  EXPECT_EQ(st["desktop"], true);
  EXPECT_EQ(st["autostart"], true);
  EXPECT_EQ(st["mode"], "install");
  EXPECT_EQ(st["size"], image.size());
  EXPECT_EQ(st["games"], Json::parse(R"([{"id":"g1","name":"Game One","path":")" + game.string() + R"(","size":6}])"));

  // Repair: leftovers go, the desktop entry and autostart are dropped, a
  // blank games folder leaves the setting alone.
  spit(dir / "MorvantaLauncher.old-1700000000", "old");
  spit(dir / "MORVANTALAUNCHER.NEW", "new");
  spit(dir / "MorvantaLauncher.new2", "keep");
  spit(dir / "uninstall", "stale uninstaller");
  rec.progress.clear();
  c = call(env, mode, "install", install_args(dir.string(), "   ", false, false));
  ASSERT_TRUE(c.reply && c.reply->ok()) << c.reply->error();
  EXPECT_FALSE(fs::exists(dir / "MorvantaLauncher.old-1700000000"));
  EXPECT_FALSE(fs::exists(dir / "MORVANTALAUNCHER.NEW"));
  EXPECT_TRUE(fs::exists(dir / "MorvantaLauncher.new2"));
  fs::remove(dir / "MorvantaLauncher.new2");
  EXPECT_TRUE(slurp(dir / "uninstall") == slurp(setup_program));
  EXPECT_FALSE(fs::exists(home.home() / "Desktop" / "com.morvanta.launcher.desktop"));
  EXPECT_FALSE(autostart_entry());
  settings = Json::parse(slurp(launcher_data_dir() / "settings.json"));
  EXPECT_EQ(settings["install_root"], games.string());
  EXPECT_EQ(settings["autostart"], false);
  EXPECT_EQ(rec.progress.size(), 8u);

  // finish(true) starts the installed launcher in its folder.
  const fs::path out = home.outside() / "started-in";
  setenv("MV_SETUP_TEST_OUT", out.c_str(), 1);
  env->start_launcher = [](const fs::path& program, const fs::path& folder) {
    mv::platform::start_detached(program, {}, folder);
  };
  auto f = call(env, mode, "finish", {{"launch", true}});
  ASSERT_TRUE(f.reply && f.reply->ok());
  EXPECT_THAT(rec.exits, ElementsAre(0));
  // Generous: the started program may be slow to run on a busy machine.
  for (auto until = std::chrono::steady_clock::now() + 120s;
       slurp(out).empty() && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(50ms);
  EXPECT_EQ(slurp(out), dir.string() + "\n");

  // Uninstall with both boxes ticked, from a copy outside the folder.
  mode->uninstall = true;
  rec.progress.clear();
  auto u = call(env, mode, "uninstall", {{"opts", {{"remove_settings", true}, {"remove_games", true}}}});
  ASSERT_TRUE(u.reply && u.reply->ok()) << u.reply->error();
  EXPECT_FALSE(mode->pending_self_delete);
  EXPECT_THAT(steps(), ElementsAre(std::pair{0u, Json(0.0)}, std::pair{1u, Json(0.0)}, std::pair{1u, Json(1.0)},
                                   std::pair{2u, Json(0.0)}, std::pair{3u, Json(0.0)}, std::pair{4u, Json(0.0)}));
  expect_paced();
  EXPECT_FALSE(store.key_exists(key));

  auto after = home.snapshot();
  auto expected = before;
  for (const char* kept : {"Morvanta Games/", "Morvanta Games/g1/", "Morvanta Games/g1/saves/",
                           "Morvanta Games/g1/saves/slot1.sav"})
    expected.insert(kept);
  // The runtime folder (on a real system /run/user/<uid>, not in HOME) may
  // keep lock files; nothing else may differ.
  std::erase_if(after, [](const std::string& p) { return p.rfind("run/", 0) == 0 && p != "run/"; });
  EXPECT_EQ(after, expected);
}

// Folders the install had to make go with the uninstall once empty; one
// the player has put something into stays.
// The page lists what uninstall would delete: games with files on disk, each with a size.
TEST_F(SetupCycle, StateListsOnlyGamesWithFilesOnDiskWithTheirSizes) {
  make_game();
  const fs::path failed = games / "failed";  // an install that stopped before its first file
  fs::create_directories(failed / "data");
  spit(failed / ".mvlauncher" / "index.json", "{}");
  const fs::path unsized = games / "unsized";  // files, but no size recorded
  spit(unsized / "a.bin", std::string(1000, 'a'));
  spit(unsized / "data" / "b.bin.mvpart", std::string(24, 'b'));
  Json entries = {{"g1", {{"path", game.string()}, {"size", 6}}},
                  {"failed", {{"path", failed.string()}, {"size", 0}}},
                  {"gone", {{"path", (games / "gone").string()}, {"size", 9}}},
                  {"unsized", {{"path", unsized.string()}}}};
  spit(launcher_data_dir() / "settings.json", Json({{"games", entries}}).dump());
  auto state = call(env, mode, "get_state", Json::object());
  ASSERT_TRUE(state.reply && state.reply->ok());
  Json listed = Json::object();
  for (const auto& g : (**state.reply)["games"]) listed[g["id"].get<std::string>()] = g["size"];
  EXPECT_EQ(listed, Json({{"g1", 6}, {"unsized", 1024}}));
}

TEST_F(SetupCycle, FoldersTheInstallMadeGoAgainWhenEmpty) {
  for (const fs::path& f : {home.home() / "Desktop", home.data() / "applications", home.config() / "autostart",
                           dir.parent_path(), home.config()})
    fs::remove_all(f);
  const auto before = home.snapshot();
  auto c = call(env, mode, "install", install_args(dir.string(), "", true, true));
  ASSERT_TRUE(c.reply && c.reply->ok()) << c.reply->error();
  ASSERT_TRUE(fs::exists(home.home() / "Desktop" / "com.morvanta.launcher.desktop"));
  // A repair keeps the note of what the first install made.
  c = call(env, mode, "install", install_args(dir.string(), "", true, true));
  ASSERT_TRUE(c.reply && c.reply->ok()) << c.reply->error();
  spit(home.config() / "autostart" / "mine.desktop", "player's own");

  auto u = call(env, mode, "uninstall", {{"opts", {{"remove_settings", true}, {"remove_games", true}}}});
  ASSERT_TRUE(u.reply && u.reply->ok()) << u.reply->error();
  auto expected = before;
  expected.insert({".config/", ".config/autostart/", ".config/autostart/mine.desktop"});
  auto after = home.snapshot();
  std::erase_if(after, [](const std::string& p) { return p.rfind("run/", 0) == 0 && p != "run/"; });
  EXPECT_EQ(after, expected);
}

TEST_F(SetupCycle, UninstallerInsideTheFolderIsRemovedAtExit) {
  ASSERT_TRUE(call(env, mode, "install", install_args(dir.string(), "", false, false)).reply->ok());
  env->self_exe = dir / "uninstall";
  env->self_read_from.clear();
  auto u = call(env, mode, "uninstall", {{"opts", {{"remove_settings", false}, {"remove_games", false}}}});
  ASSERT_TRUE(u.reply && u.reply->ok()) << u.reply->error();
  // Still there while the program runs.
  EXPECT_TRUE(fs::exists(dir / "uninstall"));
  EXPECT_FALSE(fs::exists(dir / "MorvantaLauncher"));
  ASSERT_TRUE(mode->pending_self_delete);
  run_pending_self_delete(*mode);
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_FALSE(mode->pending_self_delete);
  // Settings untouched without remove_settings.
  EXPECT_TRUE(fs::exists(launcher_data_dir() / "settings.json"));
}

// Games whose folder may not be touched stay in the settings, untouched,
// and the answer names them; games with nothing left on disk are dropped.
TEST_F(SetupCycle, RefusedGameFoldersAreKeptAndNamed) {
  make_game();
  const fs::path other = games / "g2";
  spit(other / "data" / "a.pak", "pak");
  spit(other / ".mvlauncher" / "index.json", R"({"version":"1","channel":"live","files":{"data/a.pak":{}}})");
  const fs::path link = home.outside() / "g2-link";
  fs::create_directory_symlink(other, link);
  const Json entries = {{"g1", {{"path", game.string()}}},
                        {"blank", {{"path", ""}}},
                        {"gone", {{"path", (home.outside() / "missing").string()}}},
                        {"link", {{"path", link.string()}}},
                        {"link-slash", {{"path", link.string() + "/"}}},
                        {"link-dot", {{"path", link.string() + "/."}}},
                        {"relative", {{"path", "Morvanta Games/g2"}}},
                        {"no-index", {{"path", (game / "saves").string()}}}};
  spit(launcher_data_dir() / "settings.json", Json({{"games", entries}, {"limit_mbps", 2}}).dump());

  auto u = call(env, mode, "uninstall", {{"opts", {{"remove_settings", false}, {"remove_games", true}}}});
  ASSERT_TRUE(u.reply && u.reply->ok()) << u.reply->error();
  const Json kept = Json::array({"link", "link-dot", "link-slash", "no-index", "relative"});
  Json why = Json::object();
  for (const char* id : {"link", "link-dot", "link-slash", "relative"})
    why[id] = mv::refused_game_folder_text(entries[id]["path"].get<std::string>());
  why["no-index"] = mv::unmarked_game_folder_text((game / "saves").string());
  EXPECT_EQ(**u.reply, Json({{"kept_games", kept}, {"kept_why", why}}));

  Json settings = Json::parse(slurp(launcher_data_dir() / "settings.json"));
  Json left = Json::array();
  for (const auto& [id, ignored] : settings["games"].items()) left.push_back(id);
  EXPECT_EQ(left, kept);
  EXPECT_EQ(settings["games"]["link-slash"], entries["link-slash"]);
  EXPECT_EQ(settings["limit_mbps"], 2);
  // What the links lead to is whole.
  EXPECT_EQ(slurp(other / "data" / "a.pak"), "pak");
  EXPECT_TRUE(fs::exists(other / ".mvlauncher" / "index.json"));
  EXPECT_TRUE(fs::is_symlink(link));
  // The real game went, all but what the game wrote itself.
  EXPECT_FALSE(fs::exists(game / "data"));
  EXPECT_TRUE(fs::exists(game / "saves" / "slot1.sav"));

  // With every game removed the answer stays null.
  spit(launcher_data_dir() / "settings.json", Json({{"games", {{"blank", {{"path", ""}}}}}}).dump());
  u = call(env, mode, "uninstall", {{"opts", {{"remove_settings", false}, {"remove_games", true}}}});
  ASSERT_TRUE(u.reply && u.reply->ok());
  EXPECT_EQ(**u.reply, Json(nullptr));
}

// A game folder the removal cannot fully reach (a folder in it cannot be
// opened) is not counted as removed: the answer names the game, which stays
// on record as being removed with the index folder still in place, and the
// next uninstall finishes it.
TEST_F(SetupCycle, AGameWhoseFolderCannotBeReachedStaysMarkedAsBeingRemoved) {
  make_game();
  spit(game / "data" / "locked" / "c.pak", "pak");
  spit(game / ".mvlauncher" / "index.json",
       R"({"version":"1","channel":"live","files":{"data/a.pak":{"size":3,"sha256":"y","mtime":0},)"
       R"("data/locked/c.pak":{"size":3,"sha256":"z","mtime":0}}})");
  write_launcher_settings();
  const Json opts = {{"opts", {{"remove_settings", false}, {"remove_games", true}}}};
  mv::test::open_fails_for = "locked";
  auto u = call(env, mode, "uninstall", opts);
  mv::test::open_fails_for = nullptr;
  ASSERT_TRUE(u.reply && u.reply->ok()) << u.reply->error();
  EXPECT_EQ(**u.reply,
            Json({{"kept_games", Json::array({"g1"})},
                  {"kept_why", {{"g1", "cannot open " + (game / "data" / "locked").string() +
                                           ": Too many open files (os error 24)"}}}}));
  Json settings = Json::parse(slurp(launcher_data_dir() / "settings.json"));
  EXPECT_EQ(settings["games"]["g1"]["removing"], true) << settings;
  EXPECT_EQ(settings["games"]["g1"]["version"], "") << settings;
  EXPECT_EQ(settings["zz_unknown"], Json({{"kept", true}}));
  EXPECT_EQ(slurp(game / "data" / "locked" / "c.pak"), "pak");
  EXPECT_TRUE(fs::exists(game / ".mvlauncher" / "index.json"));
  EXPECT_FALSE(fs::exists(game / "data" / "a.pak"));

  u = call(env, mode, "uninstall", opts);
  ASSERT_TRUE(u.reply && u.reply->ok()) << u.reply->error();
  EXPECT_EQ(**u.reply, Json(nullptr));
  settings = Json::parse(slurp(launcher_data_dir() / "settings.json"));
  EXPECT_EQ(settings["games"], Json::object());
  EXPECT_FALSE(fs::exists(game / "data"));
  EXPECT_FALSE(fs::exists(game / ".mvlauncher"));
  EXPECT_EQ(slurp(game / "saves" / "slot1.sav"), "mine");
}

TEST_F(SetupCycle, UnreadableSettingsAreSetAsideAndNeverWrittenOver) {
  const std::string broken = "{\"games\": {\"g1\": {\"path\": \"/x\"}},";  // cut short
  spit(launcher_data_dir() / "settings.json", broken);

  // Uninstall with games but keeping settings: nothing to remove, no write-back.
  auto u = call(env, mode, "uninstall", {{"opts", {{"remove_settings", false}, {"remove_games", true}}}});
  ASSERT_TRUE(u.reply && u.reply->ok());
  EXPECT_EQ(slurp(launcher_data_dir() / "settings.json"), broken);

  // Install keeps the player's file beside the new one.
  auto c = call(env, mode, "install", install_args(dir.string(), games.string(), false, true));
  ASSERT_TRUE(c.reply && c.reply->ok()) << c.reply->error();
  bool kept = false;
  for (auto& p : files_in(launcher_data_dir()))
    if (p.filename().string().rfind("settings.json.bad-", 0) == 0) kept = slurp(p) == broken;
  EXPECT_TRUE(kept);
  EXPECT_EQ(Json::parse(slurp(launcher_data_dir() / "settings.json")),
            Json({{"autostart", true}, {"install_root", games.string()}}));
}

TEST_F(SetupCycle, UninstallWithoutSettingsWritesOnlyAnEmptyObject) {
  spit(home.outside() / "elsewhere" / "MorvantaLauncher", "not ours to touch");
  auto u = call(env, mode, "uninstall", {{"opts", {{"remove_settings", false}, {"remove_games", true}}}});
  ASSERT_TRUE(u.reply && u.reply->ok());
  EXPECT_EQ(slurp(launcher_data_dir() / "settings.json"), "{}");
  EXPECT_EQ(steps().back().first, 4u);
  // Nothing registered and no launcher beside this program: no folder touched.
  EXPECT_TRUE(fs::exists(home.outside() / "elsewhere" / "MorvantaLauncher"));
  EXPECT_FALSE(mode->pending_self_delete);
}

TEST_F(SetupCycle, WithNothingRegisteredTheProgramsOwnFolderIsTheInstallFolder) {
  // An uninstaller copied next to a launcher by hand, its entry gone.
  const fs::path there = home.outside() / "apps";
  spit(there / "MorvantaLauncher", "launcher");
  spit(there / "MorvantaLauncher.new.mvpart", "partial");
  spit(there / "MorvantaLauncher.setup-new-Ab12Cd", "cut short");
  spit(there / "uninstall.setup-new", "cut short");
  for (const char* name : {"MorvantaLauncher.tmp", "uninstall.tmp", "morvanta-launcher.tmp"})
    spit(there / name, "cut short");
  spit(there / "uninstall", "me");
  env->self_exe = there / "uninstall";
  auto u = call(env, mode, "uninstall", {{"opts", {{"remove_settings", false}, {"remove_games", false}}}});
  ASSERT_TRUE(u.reply && u.reply->ok());
  EXPECT_FALSE(fs::exists(there / "MorvantaLauncher"));
  EXPECT_FALSE(fs::exists(there / "MorvantaLauncher.new.mvpart"));
  EXPECT_FALSE(fs::exists(there / "MorvantaLauncher.setup-new-Ab12Cd"));
  EXPECT_FALSE(fs::exists(there / "uninstall.setup-new"));
  for (const char* name : {"MorvantaLauncher.tmp", "uninstall.tmp", "morvanta-launcher.tmp"})
    EXPECT_FALSE(fs::exists(there / name)) << name;
  ASSERT_TRUE(mode->pending_self_delete);
  EXPECT_EQ(mode->pending_self_delete->first, there / "uninstall");
}

TEST_F(SetupCycle, BadInstallInputIsRefusedBeforeAnythingChanges) {
  struct Case {
    std::string dir, games_root, error_start;
  };
  const std::string full(kFullPathText);
  const Case cases[] = {
      {"Apps/Launcher", "", full},
      {"   ", "", full},
      {"", "", full},
      {"/tmp/a\nb", "", full},
      {"~/Apps", "", full},
      {(home.outside() / "ok").string(), "games", std::string(kGamesPathText)},
      {(home.outside() / "ok").string(), "/g\x01", std::string(kGamesPathText)},
      {(home.outside() / "ok").string(), "/g/a/../Games", "The games folder \"/g/a/../Games\" cannot contain \"..\"."},
  };
  for (const auto& k : cases) {
    rec.progress.clear();
    auto c = call(env, mode, "install", install_args(k.dir, k.games_root, true, true));
    ASSERT_TRUE(c.reply);
    EXPECT_FALSE(c.reply->ok()) << k.dir;
    EXPECT_EQ(c.reply->error(), k.error_start) << k.dir;
    EXPECT_TRUE(rec.progress.empty()) << k.dir;
  }
  EXPECT_FALSE(fs::exists(home.outside() / "ok"));
  EXPECT_FALSE(fs::exists(launcher_data_dir()));
}

TEST_F(SetupCycle, UnwritableFoldersGiveTheirTexts) {
  spit(home.outside() / "file", "x");
  auto c = call(env, mode, "install", install_args((home.outside() / "file" / "sub").string(), "", false, false));
  ASSERT_TRUE(c.reply);
  EXPECT_THAT(c.reply->error(), ::testing::StartsWith("Cannot create " + (home.outside() / "file" / "sub").string() + ": "));
  EXPECT_THAT(c.reply->error(), ::testing::HasSubstr("(os error 20)"));

  // A folder nobody may write into, not even root.
  c = call(env, mode, "install", install_args("/proc/self", "", false, false));
  EXPECT_EQ(c.reply->error(), "The system doesn't let you write to /proc/self. Pick a folder you own (the default " +
                                  default_install_dir().string() + " always works).");

  // The launcher's name is taken by a folder: the rename keeps failing, and
  // no temporary file is left behind.
  struct NoSleep : mv::platform::Sleeper {
    void sleep_for(std::chrono::nanoseconds) override {}
  } no_sleep;
  env->sleeper = &no_sleep;
  spit(dir / "MorvantaLauncher" / "inside", "x");
  c = call(env, mode, "install", install_args(dir.string(), "", false, false));
  EXPECT_EQ(c.reply->error(), "Cannot replace " + (dir / "MorvantaLauncher").string() +
                                  " (Is a directory (os error 21)). Is the launcher still open?");
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "MorvantaLauncher.tmp")));
}

// Names planted in the install folder (links to the player's files) are
// never opened: the write test takes a fresh name of its own, and what sits
// at a program's temporary name (left by a cut write, or a link) is
// replaced as itself and gone once the program is in place.
TEST_F(SetupCycle, PlantedLinksInTheInstallFolderAreNotWrittenThrough) {
  const fs::path victim = home.outside() / "victim";
  spit(victim, "precious");
  fs::create_directories(dir);
  for (const char* name : {".mvsetup-test", "MorvantaLauncher.setup-new", "uninstall.setup-new", "uninstall.tmp",
                           "morvanta-launcher.tmp"})
    fs::create_symlink(victim, dir / name);
  spit(dir / "MorvantaLauncher.tmp", "cut short");
  auto c = call(env, mode, "install", install_args(dir.string(), "", false, false));
  ASSERT_TRUE(c.reply && c.reply->ok()) << c.reply->error();
  EXPECT_EQ(slurp(victim), "precious");
  EXPECT_TRUE(slurp(dir / "MorvantaLauncher") == image);
  EXPECT_TRUE(slurp(dir / "uninstall") == slurp(setup_program));
  // Nothing of ours is left beside the planted names.
  std::set<std::string> names;
  for (auto& p : files_in(dir)) names.insert(p.filename().string());
  EXPECT_EQ(names, (std::set<std::string>{".mvsetup-test", "MorvantaLauncher", "MorvantaLauncher.setup-new",
                                          "morvanta-launcher.png", "uninstall", "uninstall.setup-new"}));
}

// A key store that cannot be read is found before anything is written, and
// the message names it.
TEST_F(SetupCycle, AnUnreadableKeyStoreStopsTheInstallBeforeItStarts) {
  const fs::path store = home.config() / "Morvanta" / "keystore.json";
  spit(store, "{\"keys\": ");
  const auto before = home.snapshot();
  auto c = call(env, mode, "install", install_args(dir.string(), games.string(), true, true));
  ASSERT_TRUE(c.reply);
  ASSERT_FALSE(c.reply->ok());
  EXPECT_THAT(c.reply->error(), ::testing::HasSubstr(store.string()));
  EXPECT_THAT(c.reply->error(), ::testing::HasSubstr("move it aside"));
  EXPECT_EQ(home.snapshot(), before);
  EXPECT_EQ(slurp(store), "{\"keys\": ");
  EXPECT_TRUE(rec.progress.empty());
}

TEST_F(SetupCycle, ALauncherThatWillNotStopKeepsEverythingAsItWas) {
  processes.remaining_polls_running = 1000;
  struct NoSleep : mv::platform::Sleeper {
    void sleep_for(std::chrono::nanoseconds) override {}
  } no_sleep;
  env->sleeper = &no_sleep;
  auto c = call(env, mode, "install", install_args(dir.string(), "", false, false));
  EXPECT_EQ(c.reply->error(), std::string(kStillRunningText));
  EXPECT_FALSE(fs::exists(dir / "MorvantaLauncher"));
  EXPECT_EQ(processes.asked, 1);
  EXPECT_EQ(processes.forced, 1);
  auto u = call(env, mode, "uninstall", {{"opts", {{"remove_settings", true}, {"remove_games", true}}}});
  EXPECT_EQ(u.reply->error(), std::string(kStillRunningText));
}

TEST_F(SetupCycle, ASecondInstallOrUninstallIsRefusedWhileOneRuns) {
  std::vector<std::function<void()>> queued;
  env->spawn_task = [&](std::function<void()> t) { queued.push_back(std::move(t)); };
  auto first = call(env, mode, "install", install_args(dir.string(), "", false, false));
  EXPECT_FALSE(first.reply);
  auto second = call(env, mode, "uninstall", {{"opts", {{"remove_settings", false}, {"remove_games", false}}}});
  ASSERT_TRUE(second.reply);
  EXPECT_EQ(second.reply->error(), std::string(kBusyText));
  ASSERT_EQ(queued.size(), 1u);
  queued[0]();
  ASSERT_TRUE(first.reply && first.reply->ok());
  auto third = call(env, mode, "install", install_args(dir.string(), "", false, false));
  EXPECT_FALSE(third.reply);  // accepted and queued
  EXPECT_EQ(queued.size(), 2u);
}

TEST_F(SetupCycle, ArgumentsAreCheckedBeforeTheBodyRuns) {
  struct Case {
    std::string name;
    Json args;
    std::string error;  // "" = accepted
  };
  const std::string d = (home.outside() / "x").string();
  const Case cases[] = {
      {"install", Json::object(), "command install missing required key opts"},
      {"install", {{"opts", {{"dir", d}, {"games_root", ""}, {"desktop", true}}}},
       "invalid args `opts` for command `install`: missing field `autostart`"},
      {"install", {{"opts", {{"dir", 5}, {"games_root", ""}, {"desktop", true}, {"autostart", true}}}},
       "invalid args `opts` for command `install`: invalid type: integer `5`, expected a string"},
      {"install", {{"opts", Json::array({"Apps", "", true, false})}}, std::string(kFullPathText)},
      {"uninstall", {{"opts", {{"remove_settings", "yes"}, {"remove_games", true}}}},
       "invalid args `opts` for command `uninstall`: invalid type: string \"yes\", expected a boolean"},
      {"finish", Json::object(), "command finish missing required key launch"},
      {"pick_folder", {{"start", ""}, {"title", "t"}}, "command pick_folder missing required key append"},
  };
  for (const auto& k : cases) {
    auto c = call(env, mode, k.name, k.args);
    ASSERT_TRUE(c.handled && c.reply) << k.name;
    EXPECT_EQ(c.reply->ok() ? "" : c.reply->error(), k.error) << k.args.dump();
  }
  EXPECT_TRUE(rec.exits.empty());
  EXPECT_FALSE(call(env, mode, "get_State", Json::object()).handled);
  EXPECT_FALSE(call(env, mode, "launch", Json::object()).handled);
}

TEST_F(SetupCycle, GetStateFallsBackForEverythingItCannotRead) {
  spit(launcher_data_dir() / "settings.json",
       R"({"autostart":"true","install_root":"","games":{"a":{"path":")" + game.string() +
           R"(","size":-5},"b":{"path":"/does/not/exist"},"c":{"size":1},"d":"x","e":{"path":")" + game.string() +
           R"(","size":1.5}}})");
  spit(game / "game.bin", "7 bytes");  // a size that cannot be read is measured on disk
  auto c = call(env, mode, "get_state", Json::object());
  const Json& st = **c.reply;
  EXPECT_EQ(st["autostart"], false);
  EXPECT_EQ(st["installed"], nullptr);
  EXPECT_EQ(st["games_root"], (home.home() / "Morvanta Games").string());
  // A games folder the launcher would refuse is never offered again.
  for (const char* root : {".", "relative/Games", "/home/p/a/../Games", "/home/p/Games/sub/.."}) {
    spit(launcher_data_dir() / "settings.json", Json({{"install_root", root}}).dump());
    EXPECT_EQ((**call(env, mode, "get_state", Json::object()).reply)["games_root"],
              (home.home() / "Morvanta Games").string())
        << root;
  }
  EXPECT_EQ(st["games"], Json::parse(R"([{"id":"a","name":"a","path":")" + game.string() + R"(","size":7},)" +
                                     R"({"id":"e","name":"e","path":")" + game.string() + R"(","size":7}])"));
  EXPECT_EQ(st["default_dir"], (home.data() / "Programs" / "Morvanta Launcher").string());
  EXPECT_EQ(st["version"], "0.3.5");
  // A registration whose folder lost the launcher counts as none.
  mv::platform::KeyStore::user().set(mv::platform::kInstalledAppsKey, "InstallLocation", dir.string());
  EXPECT_EQ((**call(env, mode, "get_state", Json::object()).reply)["installed"], nullptr);
  spit(dir / "MorvantaLauncher", "x");
  EXPECT_EQ((**call(env, mode, "get_state", Json::object()).reply)["installed"],
            Json({{"dir", dir.string()}, {"version", ""}}));
}

}  // namespace
