// Removing installed games: only what the launcher wrote, never through a
// symbolic link, never outside the game folder.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "mv/core/uninstall.h"
#include "uninstall.h"

namespace fs = std::filesystem;
using namespace mv::setup;

namespace {

class GameRemoval : public ::testing::Test {
 protected:
  fs::path root;
  fs::path game, outside;

  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "mv-setup-games-XXXXXX").string();
    ASSERT_TRUE(mkdtemp(tmpl.data()));
    root = tmpl;
    game = root / "Game";
    outside = root / "outside";
    fs::create_directories(outside / "deep");
  }
  void TearDown() override { fs::remove_all(root); }

  void put(const fs::path& p, const std::string& text = "x") {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }
  void index(const std::vector<std::string>& keys) {
    std::string files;
    for (const auto& k : keys) {
      std::string esc;
      for (char c : k) esc += c == '\\' ? std::string("\\\\") : std::string(1, c);
      files += (files.empty() ? "" : ",") + ("\"" + esc + "\":{\"size\":1,\"sha256\":\"a\",\"mtime\":0}");
    }
    put(game / ".mvlauncher" / "index.json", "{\"version\":\"1\",\"channel\":\"c\",\"files\":{" + files + "}}");
  }
};

TEST_F(GameRemoval, IndexKeysOutsideTheFolderOrThroughLinksAreSkipped) {
  put(game / "data" / "a.pak");
  put(root / "x.dll");
  put(game / "a" / "b");
  put(outside / "inner.pak", "theirs");
  put(outside / "target.pak", "theirs");
  fs::create_directory_symlink(outside, game / "linked");
  fs::create_symlink(outside / "target.pak", game / "filelink.pak");
  fs::create_directory_symlink(game, game / "loop");  // must never be walked
  index({"data/a.pak", "..\\x.dll", "C:\\x.dll", "\\x.dll", "/x.dll", "a/./b", ".mvlauncher/index.json",
         ".MVLAUNCHER/x", "linked/inner.pak", "loop/data/a.pak", "filelink.pak", ""});

  remove_game_files(game);

  EXPECT_FALSE(fs::exists(game / "data"));               // its file went, then the empty folder
  EXPECT_TRUE(fs::exists(root / "x.dll"));
  EXPECT_TRUE(fs::exists(game / "a" / "b"));             // a/./b is not a valid key
  EXPECT_TRUE(fs::exists(outside / "inner.pak"));        // reached through a link: skipped
  EXPECT_TRUE(fs::is_symlink(game / "linked"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(game / "filelink.pak")));  // the link itself was listed
  EXPECT_TRUE(fs::exists(outside / "target.pak"));
  EXPECT_TRUE(fs::is_symlink(game / "loop"));
  EXPECT_FALSE(fs::exists(game / ".mvlauncher"));
  EXPECT_TRUE(fs::exists(game));
}

TEST_F(GameRemoval, PartialsGoAndWhatTheGameWroteStays) {
  put(game / "data" / "pak01.bin.mvpart");
  put(game / "data" / "deeper" / "x.mvpart");
  put(game / "NOTES.MVPART");
  put(game / ".mvpart");
  put(game / "saves" / "slot1.sav");
  put(outside / "deep" / "far.mvpart", "theirs");
  fs::create_directory_symlink(outside, game / "linked");
  fs::create_directory_symlink(outside / "deep" / "far.mvpart", game / "link.mvpart");
  index({});

  std::vector<fs::path> folders;
  mv::sweep_partials(game, folders);
  EXPECT_FALSE(fs::exists(game / "data" / "pak01.bin.mvpart"));
  EXPECT_FALSE(fs::exists(game / "data" / "deeper" / "x.mvpart"));
  EXPECT_TRUE(fs::exists(game / "NOTES.MVPART"));
  EXPECT_TRUE(fs::exists(game / ".mvpart"));
  EXPECT_TRUE(fs::exists(outside / "deep" / "far.mvpart"));  // the linked folder was not entered
  EXPECT_FALSE(fs::exists(fs::symlink_status(game / "link.mvpart")));
  // Children before their parents; links are not folders here.
  auto pos = [&](const fs::path& p) { return std::find(folders.begin(), folders.end(), p) - folders.begin(); };
  EXPECT_LT(pos(game / "data" / "deeper"), pos(game / "data"));
  EXPECT_EQ(pos(game / "linked"), static_cast<long>(folders.size()));

  remove_game_files(game);
  EXPECT_FALSE(fs::exists(game / "data"));
  EXPECT_TRUE(fs::exists(game / "saves" / "slot1.sav"));
  EXPECT_TRUE(fs::exists(outside / "deep" / "far.mvpart"));
}

// The launcher's game uninstall and the setup program's game removal agree
// on what a partial download is: only the lowercase names the launcher
// makes go, a link of such a name goes as itself, and a folder of such a
// name is walked like any other folder.
TEST_F(GameRemoval, BothProgramsRemoveTheSamePartialNames) {
  enum class Kind { file, folder_with_file, link_to_file, link_to_folder, dangling_link };
  struct Case {
    const char* name;
    Kind kind;
    bool removed;
  };
  const Case cases[] = {
      {"x.mvpart", Kind::file, true},
      {"data/pak01.bin.mvpart", Kind::file, true},
      {"..mvpart", Kind::file, true},  // "." then the suffix
      {"NOTES.MVPART", Kind::file, false},
      {"data/Save.MvPart", Kind::file, false},
      {".mvpart", Kind::file, false},
      {"x.mvpart.bak", Kind::file, false},
      {"x.mvparts", Kind::file, false},
      {"saves.mvpart", Kind::folder_with_file, false},
      {"link.mvpart", Kind::link_to_file, true},
      {"dirlink.mvpart", Kind::link_to_folder, true},
      {"dangling.mvpart", Kind::dangling_link, true},
      {"linked", Kind::link_to_folder, false},
  };
  struct Program {
    const char* name;
    void (*remove)(const fs::path&);
  };
  const Program programs[] = {{"launcher", mv::remove_game_files}, {"setup", mv::setup::remove_game_files}};
  for (const auto& program : programs) {
    SCOPED_TRACE(program.name);
    fs::remove_all(game);
    fs::remove_all(outside);
    put(outside / "file.bin", "theirs");
    put(outside / "far.mvpart", "theirs");  // inside the folder the links lead to
    for (const auto& k : cases) {
      const fs::path p = game / k.name;
      fs::create_directories(p.parent_path());
      switch (k.kind) {
        case Kind::file: put(p); break;
        case Kind::folder_with_file: put(p / "slot1.sav", "progress"); break;
        case Kind::link_to_file: fs::create_symlink(outside / "file.bin", p); break;
        case Kind::link_to_folder: fs::create_directory_symlink(outside, p); break;
        case Kind::dangling_link: fs::create_symlink(outside / "none", p); break;
      }
    }
    index({});

    program.remove(game);

    for (const auto& k : cases) {
      EXPECT_EQ(!fs::exists(fs::symlink_status(game / k.name)), k.removed) << k.name;
    }
    EXPECT_TRUE(fs::exists(game / "saves.mvpart" / "slot1.sav"));
    // Nothing reached through a link: what the links lead to is untouched.
    EXPECT_TRUE(fs::exists(outside / "file.bin"));
    EXPECT_TRUE(fs::exists(outside / "far.mvpart"));
  }
}

TEST_F(GameRemoval, OnlyRealGameFoldersMayBeTouched) {
  put(game / ".mvlauncher" / "index.json", "{}");
  put(root / "plain" / "file");
  fs::create_directory_symlink(game, root / "game-link");
  fs::create_directories(root / "fake");
  fs::create_directory_symlink(outside, root / "fake" / ".mvlauncher");
  using enum GameFolder;
  struct Case {
    fs::path path;
    GameFolder want;
  };
  const Case cases[] = {
      {game, removable},
      {root / "missing", gone},  // nothing left to remove: the entry may go
      {root / "game-link", refused},  // a link, even to a real game
      // Taken in their plain form: "<link>/" is the link, not what it leads to.
      {root.string() + "/game-link/", refused},
      {root.string() + "/game-link/.", refused},
      {game.string() + "/", removable},
      {game.string() + "/.", removable},
      {root.string() + "//" + game.filename().string(), removable},
      {root / "." / game.filename(), removable},
      {root / "plain" / ".." / game.filename(), refused},
      {root / "plain", refused},  // no .mvlauncher
      {root / "fake", refused},   // .mvlauncher is a link
      {"/", refused},
      {"", refused},
      {"Game", refused},  // relative
      {"./Game", refused},
      {"missing", refused},
  };
  for (const auto& k : cases) EXPECT_EQ(check_game_folder(k.path), k.want) << k.path;
}

}  // namespace
