// Steps of the install job that work on names and the disk alone.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "harness.h"
#include "mv/core/job.h"

namespace fs = std::filesystem;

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
  mv::Index index_of(std::initializer_list<std::string> paths) {
    mv::Index index;
    for (const auto& p : paths) index.files[p] = mv::IdxFile{1, std::string(64, 'a'), 1};
    return index;
  }
  mv::Manifest manifest_of(std::initializer_list<std::string> paths, std::vector<std::string> keep = {}) {
    mv::Manifest m;
    m.version = "2";
    m.blobs = "blobs";
    m.keep = std::move(keep);
    for (const auto& p : paths) m.files.push_back({p, 1, std::string(64, 'a')});
    return m;
  }

  mv::test::TempHome home;
  fs::path game = home.path() / "game";
};

TEST_F(StaleFiles, RemovesUnlistedIndexedFilesHonouringKeep) {
  for (const char* f : {"bin/game", "old.dat", "OLD.dat", "saves/slot1", "data\\x.pak", "unindexed.txt"}) put(f);
  put("data/x.pak");
  mv::remove_stale_files(game,
                         index_of({"bin/game", "old.dat", "OLD.dat", "saves/slot1", "data\\x.pak", "gone.dat"}),
                         manifest_of({"bin//game", "data/x.pak"}, {"old", "saves/"}));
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
  mv::remove_stale_files(game, index_of({"linkdir/victim", "linkdir/inner/victim", "linkfile", "folder", "../outside/victim"}),
                         manifest_of({}));
  EXPECT_TRUE(fs::exists(outside / "victim"));
  EXPECT_TRUE(fs::exists(outside / "inner" / "victim"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(game / "linkfile"))) << "the link itself goes";
  EXPECT_TRUE(fs::exists(game / "folder/child"));
}

TEST_F(StaleFiles, RoomIsMadeOnlyFromEmptyFoldersAndWhatIsInTheWayIsNamed) {
  fs::create_directories(game / "was_folder/sub/deeper");
  EXPECT_TRUE(mv::make_room_for(game, "was_folder").ok());
  EXPECT_FALSE(fs::exists(game / "was_folder"));
  EXPECT_TRUE(mv::make_room_for(game, "new/deep/file").ok()) << "missing folders are made later";

  put("busy/player.sav");
  fs::create_directories(game / "busy/empty");
  auto busy = mv::make_room_for(game, "busy");
  ASSERT_FALSE(busy.ok());
  EXPECT_EQ(busy.error(), "cannot place " + (game / "busy").string() + ": the folder there holds " +
                              (game / "busy/player.sav").string() +
                              ", and the launcher only removes files it placed");
  EXPECT_TRUE(fs::exists(game / "busy/player.sav"));
  EXPECT_FALSE(fs::exists(game / "busy/empty"));

  put("cfg", "mine");
  auto blocked = mv::make_room_for(game, "cfg/opts/a.ini");
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error(), "cannot place " + (game / "cfg/opts/a.ini").string() + ": the file " +
                                 (game / "cfg").string() + " is in the way, and the launcher only removes files it placed");
  EXPECT_TRUE(fs::is_regular_file(game / "cfg"));
}

}  // namespace
