// Steps of the install job that work on names and the disk alone.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "harness.h"
#include "mv/core/job.h"
#include "mv/core/uninstall.h"
#include "records_fixture.h"
#include "syscall_stand_ins.h"

namespace fs = std::filesystem;
using mv::test::build_of;
using mv::test::records_of;

namespace {

// The cases are shared with the page's test of "Installs to …", so the folder
// the page announces and the one the job makes cannot drift apart. The rule
// must not depend on the process's locale either.
TEST(InstallFolderName, FollowsTheSharedTableInAnyLocale) {
  std::ifstream in(std::filesystem::path(std::getenv("MV_SOURCE_DIR")) / "tests/data/first_install_folder_names.json");
  ASSERT_TRUE(in) << "the shared table of folder names";
  const auto table = nlohmann::json::parse(in);
  ASSERT_FALSE(table.at("cases").empty());
  for (const char* locale : {"C", "C.UTF-8"}) {
    std::setlocale(LC_ALL, locale);
    for (const auto& c : table.at("cases")) {
      const auto folder = c.at("folder").get<std::string>();
      auto name = mv::install_folder_name(folder, c.at("id").get<std::string>());
      if (!c.at("name").is_null()) {
        ASSERT_TRUE(name.ok()) << folder << ": " << name.error();
        EXPECT_EQ(*name, c.at("name").get<std::string>()) << folder << " (" << c.at("why") << ", locale " << locale << ")";
      } else {
        ASSERT_FALSE(name.ok()) << folder;
        EXPECT_EQ(name.error(), "This game has no usable folder name.");
      }
    }
  }
  std::setlocale(LC_ALL, "C");
}

class StaleFiles : public ::testing::Test {
 protected:
  void put(const std::string& rel, const std::string& text = "x") {
    fs::create_directories((game / rel).parent_path());
    std::ofstream(game / rel) << text;
  }

  mv::test::TempHome home;
  fs::path game = home.path() / "game";
};

TEST_F(StaleFiles, RemovesUnlistedIndexedFilesHonouringKeep) {
  for (const char* f : {"bin/game", "old.dat", "OLD.dat", "saves/slot1", "data\\x.pak", "unindexed.txt"}) put(f);
  put("data/x.pak");
  const auto records = records_of({"bin/game", "old.dat", "OLD.dat", "saves/slot1", "data\\x.pak", "gone.dat"});
  const auto build = build_of({"bin//game", "data/x.pak"}, {"old", "saves/"});
  mv::remove_stale_files(mv::open_game_tree(game), records, build, mv::JobPaths(records, build.files));
  EXPECT_TRUE(fs::exists(game / "bin/game")) << "listed in another spelling";
  EXPECT_TRUE(fs::exists(game / "data/x.pak")) << "listed in another spelling";
  EXPECT_TRUE(fs::exists(game / "old.dat")) << "kept by prefix";
  EXPECT_FALSE(fs::exists(game / "OLD.dat")) << "keep is case-sensitive";
  EXPECT_TRUE(fs::exists(game / "saves/slot1"));
  EXPECT_TRUE(fs::exists(game / "unindexed.txt")) << "files no index listed stay";
}

TEST_F(StaleFiles, NeverReachesThroughALinkOrRemovesAFolder) {
  const fs::path outside = home.path() / "outside";
  fs::create_directories(outside / "inner");
  std::ofstream(outside / "victim") << "keep me";
  std::ofstream(outside / "inner" / "victim") << "keep me";
  fs::create_directories(game);
  fs::create_directory_symlink(outside, game / "linkdir");
  fs::create_symlink(outside / "victim", game / "linkfile");
  put("folder/child");
  ASSERT_EQ(::mkfifo((game / "pipe").c_str(), 0600), 0);
  const auto records =
      records_of({"linkdir/victim", "linkdir/inner/victim", "linkfile", "folder", "pipe", "../outside/victim"});
  const auto build = build_of({});
  mv::remove_stale_files(mv::open_game_tree(game), records, build, mv::JobPaths(records, build.files));
  EXPECT_TRUE(fs::exists(outside / "victim"));
  EXPECT_TRUE(fs::exists(outside / "inner" / "victim"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(game / "linkfile"))) << "the link itself goes";
  EXPECT_TRUE(fs::exists(game / "folder/child"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(game / "pipe"))) << "any other kind of name goes as itself, as in an uninstall";
}

// Making room for a file where a folder stands: empty folders are no one's
// data, and recorded files and their partial downloads (a link as itself)
// are the launcher's; a folder holding only these goes. Anything else inside
// is the player's: then nothing there is touched, not even the launcher's
// own names or the empty folders beside it, and the error names it.
TEST_F(StaleFiles, RoomIsMadeOnlyFromWhatTheLauncherPlaced) {
  const fs::path victim = home.path() / "outside" / "victim";
  fs::create_directories(victim.parent_path());
  std::ofstream(victim) << "keep me";
  struct Case {
    const char* name;
    std::vector<std::string> records, files, folders, links;  // on disk: files, folders, links to `victim`
    std::string rel;                                         // the new build's file
    std::string error;  // "" when room is made; "{game}" stands for the game folder
    std::vector<std::string> stay;
  } cases[] = {
      {"folders that held recorded files", {"was/sub/deeper/f", "was/a"}, {}, {"was/sub/deeper"}, {}, "was", "", {}},
      {"a recorded file's partial download", {"sw/inner/f"}, {"sw/inner/f.mvpart"}, {}, {}, "sw", "", {}},
      {"a recorded file's partial download that is a link", {"sw/f"}, {}, {}, {"sw/f.mvpart"}, "sw", "", {}},
      {"missing folders are made later", {}, {}, {}, {}, "new/deep/file", "", {}},
      {"a recorded file left in it", {"was/deep/f"}, {"was/deep/f"}, {}, {}, "was", "", {}},
      {"empty folders an earlier build left", {"other"}, {}, {"cfg/deep/deeper", "cfg/more"}, {}, "cfg", "", {}},
      {"a folder named like a partial download", {"sw/f"}, {}, {"sw/f.mvpart"}, {}, "sw", "", {}},
      {"a player's file beside the launcher's names and empty folders",
       {"busy/old", "busy/deep/f"},
       {"busy/deep/player.sav", "busy/old", "busy/deep/f.mvpart"},
       {"busy/empty"},
       {},
       "busy",
       "cannot place {game}/busy: the folder there holds {game}/busy/deep/player.sav",
       {"busy/deep/player.sav", "busy/old", "busy/deep/f.mvpart", "busy/empty"}},
      {"a partial download of a file nobody recorded", {"sw/inner/f"}, {"sw/inner/g.mvpart"}, {}, {}, "sw",
       "cannot place {game}/sw: the folder there holds {game}/sw/inner/g.mvpart", {"sw/inner/g.mvpart"}},
      {"a player's link", {"sw/f"}, {}, {}, {"sw/mine"}, "sw",
       "cannot place {game}/sw: the folder there holds {game}/sw/mine", {"sw/mine"}},
      {"a file where a folder goes", {}, {"cfg"}, {}, {}, "cfg/opts/a.ini",
       "cannot place {game}/cfg/opts/a.ini: {game}/cfg is a file of the player's where a folder of the game goes",
       {"cfg"}},
      {"a link where a folder goes", {}, {}, {}, {"cfg"}, "cfg/opts/a.ini",
       "cannot place {game}/cfg/opts/a.ini: {game}/cfg is a link where a folder of the game goes", {"cfg"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(game);
    fs::create_directories(game);
    for (const auto& f : c.files) put(f, "mine");
    for (const auto& d : c.folders) fs::create_directories(game / d);
    for (const auto& l : c.links) {
      fs::create_directories((game / l).parent_path());
      fs::create_symlink(victim, game / l);
    }
    const mv::Index records = records_of(c.records);
    const std::vector<mv::MFile> no_files;
    const auto room = mv::make_room_for(mv::open_game_tree(game), game, c.rel, mv::JobPaths(records, no_files));
    if (c.error.empty()) {
      EXPECT_TRUE(room.ok()) << room.error();
      EXPECT_FALSE(fs::exists(fs::symlink_status(game / c.rel)));
    } else if (room.ok()) {
      ADD_FAILURE() << "room was made";
    } else {
      std::string expected = c.error + ", and the launcher only removes files it placed; move it away and try again";
      for (std::size_t at; (at = expected.find("{game}")) != std::string::npos;) expected.replace(at, 6, game.string());
      EXPECT_EQ(room.error(), expected);
    }
    for (const auto& s : c.stay) EXPECT_TRUE(fs::exists(fs::symlink_status(game / s))) << s;
    EXPECT_EQ(mv::test::read_file(victim), "keep me");
  }
}


// A name on disk is the launcher's only when it is, byte for byte, the
// spelling under which a recorded or listed path is placed, or that
// spelling's partial download. A manifest reads "\" as a separator, so a
// player's file whose own name holds one ("a\b.txt", as games run through
// compatibility layers leave them) only reads like the recorded "a/b.txt";
// and a name the manifest reader refuses (":" in it, not UTF-8, a part
// ending in ".mvpart") is never one the launcher placed. Every place that
// judges a name on disk leaves such names alone.
TEST_F(StaleFiles, NamesThatOnlyReadLikeOursAreThePlayers) {
  // An earlier index may hold names today's manifest reader refuses.
  const mv::Index records = records_of({"levels/a/b.txt", "levels/c:d", "levels/f.MVPART", "levels/\xff.bin"});
  const char* players[] = {
      "levels/a\\b.txt", "levels/a\\b.txt.mvpart", "levels/c:d.mvpart", "levels/f.MVPART.mvpart",
      "levels/\xff.bin.mvpart",
  };
  struct Case {
    const char* name;
    std::function<void()> run;
  } cases[] = {
      {"making room",
       [&] {
         const std::vector<mv::MFile> no_files;
         EXPECT_FALSE(mv::make_room_for(mv::open_game_tree(game), game, "levels", mv::JobPaths(records, no_files)).ok())
             << "room was made over the player's file";
       }},
      {"stale removal",
       [&] {
         const auto build = build_of({"other"});
         mv::remove_stale_files(mv::open_game_tree(game), records, build, mv::JobPaths(records, build.files));
       }},
      {"kept-file release",
       [&] {
         mv::Index copy = records;
         const auto build = build_of({}, {"levels/"});
         mv::release_kept_files(mv::open_game_tree(game), copy, build, mv::JobPaths(copy, build.files));
       }},
      {"the sweep of a completed job",
       [&] {
         const auto build = build_of({"levels/a/b.txt"});
         mv::remove_partials(mv::open_game_tree(game), mv::find_partials(mv::open_game_tree(game), mv::JobPaths(records, build.files)));
       }},
      {"the uninstall's sweep",
       [&] {
         std::vector<fs::path> folders;
         mv::sweep_partials(game, folders);
       }},
      {"the uninstall", [&] { mv::remove_game_files(game); }},
  };
  for (const auto& c : cases) {
    for (const char* f : players) {
      SCOPED_TRACE(std::string(c.name) + ", " + f);
      fs::remove_all(game);
      put(f, "player's");
      ASSERT_TRUE(mv::save_index(game, records).ok());
      c.run();
      EXPECT_EQ(mv::test::read_file(game / f), "player's");
    }
  }
}

// A folder inside that cannot be opened may hold anything of the player's:
// nothing there is touched, and the error names that folder.
TEST_F(StaleFiles, NoRoomIsMadeAroundAFolderThatCannotBeOpened) {
  put("sw/f");
  put("sw/locked/g");
  const mv::Index records = records_of({"sw/f", "sw/locked/g"});
  const std::vector<mv::MFile> no_files;
  mv::test::open_fails_for = "locked";
  const auto room = mv::make_room_for(mv::open_game_tree(game), game, "sw", mv::JobPaths(records, no_files));
  mv::test::open_fails_for = nullptr;
  ASSERT_FALSE(room.ok());
  EXPECT_EQ(room.error(), "cannot place " + (game / "sw").string() + ": cannot open " +
                              (game / "sw" / "locked").string() + ": Too many open files (os error 24)");
  EXPECT_TRUE(fs::exists(game / "sw" / "f"));
  EXPECT_TRUE(fs::exists(game / "sw" / "locked" / "g"));
}

}  // namespace
