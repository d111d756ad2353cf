// The command surface through invoke_handler: routing, the host bridge's
// argument errors, and the bodies that live in the dispatcher.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>

#include "harness.h"
#include "syscall_stand_ins.h"
#include "mv/core/app.h"
#include "mv/core/dispatcher.h"
#include "mv/core/index.h"
#include "mv/base/json.h"
#include "mv/core/settings.h"
#include "stream_host.h"

namespace fs = std::filesystem;
using mv::Json;

namespace {

// Collects every line the host writes; synchronous commands reply before
// invoke_handler returns, asynchronous ones after wait_for_tasks().
struct Recorder {
  std::mutex mutex;
  std::vector<Json> lines;
  int exits = 0;
};

class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    app = std::make_shared<mv::App>(mv::Settings::defaults());
    host = std::make_shared<mv::tools::StreamHost>(
        [this](const std::string& line) {
          std::lock_guard lock(rec.mutex);
          rec.lines.push_back(Json::parse(line));
        },
        [this](int) { ++rec.exits; });
    host->set_reader_thread();
  }

  // Runs one command and returns its reply line ({"id", "ok"|"err"}), or
  // null when the dispatcher did not know the name.
  Json call(std::string_view name, const Json& args = Json::object()) {
    const std::size_t before = rec.lines.size();
    bool handled = mv::invoke_handler(app, host, name, args,
                                      [this](mv::Expected<Json> r) { host->reply("t", r); });
    host->wait_for_tasks();
    if (!handled) return nullptr;
    std::lock_guard lock(rec.mutex);
    for (std::size_t i = before; i < rec.lines.size(); ++i) {
      if (rec.lines[i].contains("id")) return rec.lines[i];
    }
    ADD_FAILURE() << "no reply to " << name;
    return nullptr;
  }

  // A file of n bytes, with its folders.
  static void write_bytes(const fs::path& p, std::size_t n) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << std::string(n, 'x');
  }

  std::string settings_file_text() {
    std::ifstream in(mv::settings_path(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  mv::test::TempHome home;
  Recorder rec;
  std::shared_ptr<mv::App> app;
  std::shared_ptr<mv::tools::StreamHost> host;
};

TEST_F(Dispatch, NamesMatchExactlyOrNotAtAll) {
  for (const char* name : {"Quit", "quit ", "get_Info", "GET_INFO", "install2", "", "self_update"}) {
    EXPECT_TRUE(call(name).is_null()) << name;
  }
  EXPECT_EQ(rec.exits, 0);
  EXPECT_TRUE(app->jobs.empty());
}

TEST_F(Dispatch, ArgumentErrorsUseTheBridgeTexts) {
  const Json install_ok = {{"id", "g"}, {"folder", "G"}, {"channel", "live"}, {"manifest", "m.json"}};
  auto with = [](Json j, const char* key, Json value) {
    j[key] = std::move(value);
    return j;
  };
  struct Case {
    const char* name;
    Json args;
    const char* error;
  } cases[] = {
      {"install", install_ok, "command install missing required key force"},
      {"install", with(install_ok, "force", "yes"),
       "invalid args `force` for command `install`: invalid type: string \"yes\", expected a boolean"},
      // Keys are read in order: the first bad one is reported.
      {"install", {{"id", 7}, {"force", "yes"}},
       "invalid args `id` for command `install`: invalid type: integer `7`, expected a string"},
      {"pause", Json::object(), "command pause missing required key id"},
      {"pause", {{"id", nullptr}}, "invalid args `id` for command `pause`: invalid type: null, expected a string"},
      {"set_game_args", {{"id", "g"}, {"args", Json::array()}},
       "invalid args `args` for command `set_game_args`: invalid type: sequence, expected a string"},
      {"save_settings", Json::object(), "command save_settings missing required key patch"},
      {"open_url", Json::array(), "command open_url missing required key url"},
      // Asynchronous commands read their arguments in the task.
      {"fetch_json", {{"url", true}},
       "invalid args `url` for command `fetch_json`: invalid type: boolean `true`, expected a string"},
      {"pick_folder", Json::object(), "command pick_folder missing required key start"},
  };
  for (const auto& c : cases) {
    Json reply = call(c.name, c.args);
    EXPECT_EQ(reply.value("err", ""), c.error) << c.name << " " << c.args.dump();
  }
  EXPECT_TRUE(app->jobs.empty()) << "no job may start on an argument error";
}

TEST_F(Dispatch, QuitAsksTheHostToEndAndRepliesNull) {
  Json reply = call("quit");
  EXPECT_TRUE(reply.contains("ok") && reply["ok"].is_null());
  EXPECT_EQ(host->exit_requested(), 0);
}

TEST_F(Dispatch, PickFolderWithoutDialogsAnswersNull) {
  Json reply = call("pick_folder", {{"start", "/tmp"}});
  ASSERT_TRUE(reply.contains("ok"));
  EXPECT_TRUE(reply["ok"].is_null());
}

TEST_F(Dispatch, PauseSetsOnlyThatJobsFlag) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  auto other = std::make_shared<std::atomic<bool>>(false);
  app->jobs = {{"a", flag}, {"b", other}};
  EXPECT_TRUE(call("pause", {{"id", "a"}})["ok"].is_null());
  EXPECT_TRUE(call("pause", {{"id", "nobody"}})["ok"].is_null());
  EXPECT_TRUE(flag->load());
  EXPECT_FALSE(other->load());
  EXPECT_EQ(app->jobs.size(), 2u);
}

TEST_F(Dispatch, GetInfoReportsGamesRunningAndJobs) {
  Json empty = call("get_info")["ok"];
  EXPECT_EQ(empty["games"], Json::object());
  EXPECT_EQ(empty["running"], Json::array());
  EXPECT_EQ(empty["jobs"], Json::array());
  EXPECT_EQ(empty["version"], "0.3.5");
  EXPECT_TRUE(empty["settings"].contains("install_root"));

  const fs::path game = home.path() / "games" / "Vale";
  fs::create_directories(game / "bin");
  std::ofstream(game / "bin" / "vale") << "x";
  app->settings.games["ready"] = {game.string(), "live", "1.0", "bin\\vale", {"-x"}, "--fast", 42};
  app->settings.games["half"] = {game.string(), "live", "", "", {}, "", 0};
  app->settings.games["gone"] = {(home.path() / "nowhere").string(), "live", "1.0", "vale", {}, "", 1};
  app->running.insert("ready");
  app->jobs["half"] = std::make_shared<std::atomic<bool>>(false);

  Json info = call("get_info")["ok"];
  EXPECT_EQ(info["games"]["ready"],
            (Json{{"path", game.string()}, {"channel", "live"}, {"version", "1.0"}, {"exists", true},
                  {"args", "--fast"}, {"size", 42}}));
  EXPECT_FALSE(info["games"]["half"]["exists"]);
  EXPECT_FALSE(info["games"]["gone"]["exists"]);
  EXPECT_EQ(info["running"], Json::array({"ready"}));
  EXPECT_EQ(info["jobs"], Json::array({"half"}));
  // exe and exe_args only travel inside settings.
  EXPECT_FALSE(info["games"]["ready"].contains("exe"));
  EXPECT_EQ(info["settings"]["games"]["ready"]["exe_args"], Json::array({"-x"}));
}

// A first install cut short: what its records name is measured on disk,
// placed files and partial downloads; nothing else in or out of the folder.
// The walk is never done by the thread that answers (the window's): the
// first answer after a start has no figure yet, a later one has it, and it
// is measured once, not on every call.
TEST_F(Dispatch, GetInfoMeasuresWhatAnUnfinishedInstallKeptOffItsThread) {
  const fs::path game = home.path() / "games" / "Half";
  write_bytes(game / "data" / "placed.pak", 5);
  write_bytes(game / "data" / "big.pak.mvpart", 3);
  write_bytes(game / "save.dat", 100);  // the player's, not on record
  write_bytes(home.path() / "games" / "outside.bin", 1000);  // reached only through an unsafe key
  mv::Index records;
  records.files["data/placed.pak"] = {5, "ab", 1};
  records.files["data\\big.pak"] = mv::unverified_entry();
  records.files["data/never.pak"] = mv::unverified_entry();
  records.files["../outside.bin"] = mv::unverified_entry();
  ASSERT_TRUE(mv::save_index(game, records));
  const fs::path bare = home.path() / "games" / "Bare";
  fs::create_directories(bare);
  std::ofstream(bare / "loose.bin") << "loose";
  // Broken records count as none and stay as they are: a report changes nothing on disk.
  const fs::path broken = home.path() / "games" / "Broken";
  fs::create_directories(mv::index_path(broken).parent_path());
  std::ofstream(mv::index_path(broken)) << "{\"files\":";
  std::ofstream(broken / "loose.bin") << "loose";

  app->settings.games["half"] = {game.string(), "live", "", "", {}, "", 0};
  app->settings.games["bare"] = {bare.string(), "live", "", "", {}, "", 0};
  app->settings.games["broken"] = {broken.string(), "live", "", "", {}, "", 0};
  app->settings.games["done"] = {game.string(), "live", "1.0", "data/placed.pak", {}, "", 5};
  Json first = call("get_info")["ok"];
  for (const char* id : {"half", "bare", "broken"}) EXPECT_FALSE(first["games"][id].contains("kept")) << id;
  Json info = call("get_info")["ok"];  // call() waited for the measuring
  EXPECT_EQ(info["games"]["half"]["kept"], 8);
  EXPECT_FALSE(info["games"]["half"].contains("removing")) << "a first install cut short is not being removed";
  EXPECT_EQ(info["games"]["bare"]["kept"], 0);
  EXPECT_EQ(info["games"]["broken"]["kept"], 0);
  EXPECT_EQ(std::distance(fs::directory_iterator(mv::index_path(broken).parent_path()), fs::directory_iterator()), 1);
  EXPECT_TRUE(fs::exists(mv::index_path(broken)));
  EXPECT_FALSE(info["games"]["done"].contains("kept"));
  write_bytes(game / "data" / "big.pak.mvpart", 300);
  EXPECT_EQ(call("get_info")["ok"]["games"]["half"]["kept"], 8) << "measured once";

  // While a job works in the folder it reports for itself.
  app->jobs["half"] = std::make_shared<std::atomic<bool>>(false);
  EXPECT_FALSE(call("get_info")["ok"]["games"]["half"].contains("kept"));
}

// An uninstall cut short (the launcher ended in the middle of the removal)
// leaves the game on record as being removed: get_info gives what is left
// of it, its recorded files and their partial downloads still on disk,
// measured off the answering thread as for an install cut short.
TEST_F(Dispatch, GetInfoMeasuresWhatARemovalCutShortLeftOffItsThread) {
  const fs::path game = home.path() / "games" / "Orbit";
  write_bytes(game / "data" / "left.pak", 40);
  write_bytes(game / "data" / "part.pak.mvpart", 2);
  write_bytes(game / "saves" / "slot1.sav", 100);  // the player's
  mv::Index records;
  records.files["data/left.pak"] = {40, "ab", 1};
  records.files["data/gone.pak"] = {7, "cd", 1};  // removed before the cut
  records.files["data\\part.pak"] = mv::unverified_entry();
  ASSERT_TRUE(mv::save_index(game, records));
  app->settings.games["orbit"] = {game.string(), "", "", "", {}, "", 0, true};

  Json first = call("get_info")["ok"]["games"]["orbit"];
  EXPECT_EQ(first.value("removing", false), true) << first;
  EXPECT_FALSE(first.contains("kept")) << "not measured on the answering thread";
  Json info = call("get_info")["ok"]["games"]["orbit"];
  EXPECT_EQ(info.value("removing", false), true) << info;
  EXPECT_EQ(info["kept"], 42) << info;

  // An uninstall that removes some of it and cannot reach the rest leaves
  // the game being removed: the figure measured before it is gone with it.
  write_bytes(game / "data" / "locked" / "mine.sav", 1);
  mv::test::open_fails_for = "locked";
  Json failed = call("uninstall", {{"id", "orbit"}});
  mv::test::open_fails_for = nullptr;
  ASSERT_TRUE(failed.contains("err")) << failed;
  call("get_info");
  Json after = call("get_info")["ok"]["games"]["orbit"];
  EXPECT_EQ(after.value("removing", false), true) << after;
  EXPECT_EQ(after["kept"], 0) << after;
}

TEST_F(Dispatch, SaveSettingsMergesOneLevelAndKeepsGames) {
  app->settings.games["g"] = {"/games/g", "live", "1.0", "g", {}, "", 5};
  app->settings.games["r"] = {"/games/r", "", "", "", {}, "", 0, true};
  app->settings.channels = {{"g", "beta"}, {"h", "live"}};
  Json reply = call("save_settings", {{"patch",
                                       {{"limit_mbps", 2},
                                        {"channels", {{"g", "live"}}},
                                        {"games", Json::object()},
                                        {"Limit_Mbps", 99},
                                        {"on_launch", "keep"}}}});
  EXPECT_TRUE(reply["ok"].is_null());
  EXPECT_EQ(app->settings.limit_mbps, 2.0);
  EXPECT_EQ(app->limiter.rate.load(), 2u * 1048576u);
  EXPECT_EQ(app->settings.on_launch, "keep");
  EXPECT_EQ(app->settings.channels, (std::unordered_map<std::string, std::string>{{"g", "live"}}));
  ASSERT_EQ(app->settings.games.size(), 2u);
  EXPECT_EQ(app->settings.games["g"].size, 5u);
  EXPECT_TRUE(app->settings.games["r"].removing) << "a removal under way stays marked";
  EXPECT_EQ(settings_file_text(), mv::settings_to_text(app->settings));
  EXPECT_EQ(settings_file_text().find("Limit_Mbps"), std::string::npos);
}

TEST_F(Dispatch, SaveSettingsWithABadValueChangesNothing) {
  const std::string before = mv::settings_to_text(app->settings);
  Json reply = call("save_settings", {{"patch", {{"autostart", "yes"}, {"limit_mbps", 3}}}});
  EXPECT_TRUE(reply.contains("err"));
  EXPECT_NE(reply.value("err", "").find("invalid type"), std::string::npos) << reply;
  EXPECT_EQ(mv::settings_to_text(app->settings), before);
  EXPECT_FALSE(fs::exists(mv::settings_path()));
  EXPECT_FALSE(fs::exists(home.config() / "autostart"));
}

TEST_F(Dispatch, SaveSettingsWithANonObjectPatchRewritesTheFileUnchanged) {
  for (const Json& patch : {Json(nullptr), Json(3), Json::array({1})}) {
    fs::remove(mv::settings_path());
    EXPECT_TRUE(call("save_settings", {{"patch", patch}})["ok"].is_null());
    EXPECT_EQ(settings_file_text(), mv::settings_to_text(mv::Settings::defaults())) << patch;
  }
}

TEST_F(Dispatch, SaveSettingsTouchesTheAutostartEntryOnlyOnAChange) {
  const fs::path entry = home.config() / "autostart" / "MorvantaLauncher.desktop";
  // Same value as before: the entry (here a marker) is left alone.
  fs::create_directories(entry.parent_path());
  std::ofstream(entry) << "marker";
  call("save_settings", {{"patch", {{"autostart", false}}}});
  EXPECT_TRUE(fs::exists(entry));
  fs::remove(entry);

  call("save_settings", {{"patch", {{"autostart", true}}}});
  EXPECT_TRUE(app->settings.autostart);
  ASSERT_TRUE(fs::exists(entry));
  std::ifstream in(entry);
  std::string text(std::istreambuf_iterator<char>(in), {});
  EXPECT_NE(text.find("--minimised"), std::string::npos) << text;

  call("save_settings", {{"patch", {{"autostart", false}}}});
  EXPECT_FALSE(fs::exists(entry));
}

// The games folder is a full path without a ".." part (which may lead
// anywhere through a link), kept in its plain form. Games are never placed
// relative to the folder the launcher started from, nor anywhere the
// uninstall would refuse to remove them from.
TEST_F(Dispatch, GamesFolderIsAFullPathWithoutAnUpLevelPart) {
  auto up = [](const std::string& whose, const std::string& folder) {
    return whose + " \"" + folder + "\" cannot contain \"..\".";
  };
  auto not_full = [](const std::string& whose, const std::string& folder) {
    return whose + " \"" + folder + "\" is not a full path.";
  };
  struct Case {
    std::string text;
    std::string plain;  // "" when refused
    std::string refusal;
  };
  std::vector<Case> cases = {
      {"/home/p/a/../Games", "", up("The games folder", "/home/p/a/../Games")},
      {"/home/p/Games/sub/..", "", up("The games folder", "/home/p/Games/sub/..")},
      {"/..", "", up("The games folder", "/..")},
      {"/g//Games/./", "/g/Games", ""},
      {"/srv//Games/", "/srv/Games", ""},
      {"/home/p/..Games", "/home/p/..Games", ""},
      {"/", "/", ""},
  };
  for (const std::string root : {"", "relative/dir", "./Games", "~/Games", "../Games"})
    cases.push_back({root, "", not_full("The games folder", root)});

  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string before = mv::settings_to_text(app->settings), file_before = settings_file_text();
    Json reply = call("save_settings", {{"patch", {{"install_root", c.text}, {"limit_mbps", 3}}}});
    if (c.plain.empty()) {
      EXPECT_EQ(reply.value("err", ""), c.refusal) << reply;
      EXPECT_EQ(mv::settings_to_text(app->settings), before);
      EXPECT_EQ(settings_file_text(), file_before);
    } else {
      EXPECT_TRUE(reply["ok"].is_null()) << reply;
      EXPECT_EQ(app->settings.install_root, c.plain);
    }
  }

  // A settings file edited by hand: the install refuses and places nothing.
  const Json args = {{"id", "g"}, {"folder", "G"}, {"channel", "live"}, {"manifest", "m.json"}, {"force", false}};
  for (const auto& c : cases) {
    if (!c.plain.empty()) continue;
    SCOPED_TRACE(c.text);
    app->settings.install_root = c.text;
    EXPECT_EQ(call("install", args).value("err", ""), c.refusal);
    EXPECT_FALSE(app->settings.games.contains("g"));
    EXPECT_TRUE(app->jobs.empty());
  }
  // So does a game's own folder written there: one the uninstall could not
  // remove files from is never filled.
  app->settings.install_root = (home.path() / "Games").string();
  const std::string g = (home.path() / "Games" / "G").string();
  const std::pair<std::string, std::string> game_folders[] = {
      {"Games/G", not_full("The game's folder", "Games/G")},
      {g + "/../G", up("The game's folder", g + "/../G")},
      {g + "/x/..", up("The game's folder", g + "/x/..")},
      {"/", "The game's folder \"/\" cannot be the root folder."},
      {"//./", "The game's folder \"//./\" cannot be the root folder."},
  };
  for (const auto& [path, refusal] : game_folders) {
    SCOPED_TRACE(path);
    app->settings.games["g"] = {path, "", "", "", {}, "", 0};
    EXPECT_EQ(call("install", args).value("err", ""), refusal);
    EXPECT_EQ(app->settings.games["g"].path, path);
    EXPECT_TRUE(app->jobs.empty());
  }
  EXPECT_FALSE(fs::exists("Games"));
  EXPECT_FALSE(fs::exists(home.path() / "Games"));
}

TEST_F(Dispatch, SetGameArgsStoresTheTextAsGiven) {
  app->settings.games["g"] = {"/games/g", "live", "1.0", "g", {}, "", 5};
  call("set_game_args", {{"id", "g"}, {"args", "  -w \"two words\" "}});
  EXPECT_EQ(app->settings.games["g"].args, "  -w \"two words\" ");
  call("set_game_args", {{"id", "unknown"}, {"args", "x"}});
  EXPECT_EQ(app->settings.games.size(), 1u);
  EXPECT_EQ(settings_file_text(), mv::settings_to_text(app->settings));
}

TEST_F(Dispatch, InstallRefusesWhileTheGameRunsOrAJobExists) {
  const Json args = {{"id", "g"}, {"folder", "G"}, {"channel", "live"}, {"manifest", "m.json"}, {"force", false}};
  app->running.insert("g");
  EXPECT_EQ(call("install", args).value("err", ""), "Close the game first.");
  app->running.clear();
  app->jobs["g"] = std::make_shared<std::atomic<bool>>(false);
  EXPECT_EQ(call("install", args).value("err", ""), "Already working on this game.");
  EXPECT_TRUE(app->settings.games.empty());
}

TEST_F(Dispatch, InstallRefusesAFolderAnotherGameUses) {
  app->settings.install_root = (home.path() / "Games").string();
  app->settings.games["first"] = {(home.path() / "Games" / "Shared").string() + "/", "live", "1.0", "", {}, "", 0};
  Json reply = call("install", {{"id", "second"}, {"folder", "Shared!"}, {"channel", "live"},
                                {"manifest", "m.json"}, {"force", false}});
  EXPECT_EQ(reply.value("err", ""), "Another game is installed in this folder.");
  EXPECT_TRUE(app->jobs.empty()) << "a refused install leaves no job behind";
  EXPECT_FALSE(app->settings.games.contains("second"));
}

}  // namespace
