// Removing installed games: only what the launcher wrote, never through a
// symbolic link, never outside the game folder. The launcher's uninstall
// and the setup program's game removal are one removal with one rule.
#include <algorithm>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "mv/core/app.h"
#include "mv/core/commands.h"
#include "mv/core/settings.h"
#include "mv/core/uninstall.h"
#include "temp_home.h"
#include "uninstall.h"

namespace fs = std::filesystem;
using namespace mv::setup;
using mv::check_game_folder;
using mv::GameFolder;
using mv::remove_game_files;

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
// makes, of names it could have placed, go, a link of such a name goes as itself, and a folder of such a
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
      {"..mvpart", Kind::file, false},  // "." then the suffix: no file the launcher places is named "."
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
  const Program programs[] = {
      {"launcher", [](const fs::path& g) { remove_game_files(g); }},
      {"setup", [](const fs::path& g) { EXPECT_TRUE(remove_listed_game(g.string())); }}};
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
  fs::create_directories(root / "empty");
  put(root / "a-file");
  fs::create_directory_symlink(game, root / "game-link");
  fs::create_directories(root / "fake");
  fs::create_directory_symlink(outside, root / "fake" / ".mvlauncher");
  put(root / "index-file" / ".mvlauncher");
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
      {root / "plain", unmarked},  // no .mvlauncher: nothing in it is the launcher's
      {root / "empty", unmarked},
      {root / "a-file", refused},
      {root / "fake", refused},   // .mvlauncher is a link
      {root / "index-file", refused},  // .mvlauncher is a file
      {"/", refused},
      {"", refused},
      {"Game", refused},  // relative
      {"./Game", refused},
      {"missing", refused},
  };
  for (const auto& k : cases) EXPECT_EQ(check_game_folder(k.path.string()).verdict, k.want) << k.path;
}

// Where the launcher's uninstall and the setup program's removal used to
// differ (the launcher followed a linked game folder, and swept a folder
// without an index folder), both now leave such folders alone. A folder
// without an index folder holds nothing of the launcher's: the launcher
// forgets the game it was asked to remove, the setup program keeps it and
// names it; an empty one goes.
void make_indexed_game(const fs::path& at) {
  fs::create_directories(at / ".mvlauncher");
  fs::create_directories(at / "data");
  std::ofstream(at / "data" / "a.pak") << "pak";
  std::ofstream(at / "data" / "b.pak.mvpart") << "part";
  std::ofstream(at / ".mvlauncher" / "index.json")
      << R"({"version":"1","channel":"c","files":{"data/a.pak":{"size":3,"sha256":"a","mtime":0}}})";
}

TEST_F(GameRemoval, BothProgramsFollowTheSameRuleForOddGameFolders) {
  mv::setup::testing::TempHome home;
  struct Case {
    const char* name;
    void (*make)(const fs::path& game, const fs::path& outside);
    bool launcher_forgets, setup_drops;
    bool folder_stays;
  };
  const Case cases[] = {
      {"link to a game",
       [](const fs::path& g, const fs::path& out) {
         make_indexed_game(out / "real");
         fs::create_directory_symlink(out / "real", g);
       },
       false, false, true},
      {"index folder is a link",
       [](const fs::path& g, const fs::path& out) {
         make_indexed_game(out / "real");
         fs::create_directories(g / "data");
         std::ofstream(g / "data" / "a.pak") << "pak";
         fs::create_directory_symlink(out / "real" / ".mvlauncher", g / ".mvlauncher");
       },
       false, false, true},
      {"no index folder, not empty",
       [](const fs::path& g, const fs::path&) {
         fs::create_directories(g / "empty-sub");
         std::ofstream(g / "left.mvpart") << "not ours";
       },
       true, false, true},
      {"no index folder, empty", [](const fs::path& g, const fs::path&) { fs::create_directories(g); }, true, true,
       false},
      {"a file", [](const fs::path& g, const fs::path&) { std::ofstream(g) << "file"; }, false, false, true},
  };
  auto tree = [](const fs::path& p) {
    std::vector<std::string> out;
    if (!fs::is_directory(p)) return out;
    for (auto it = fs::recursive_directory_iterator(p); it != fs::recursive_directory_iterator(); ++it)
      out.push_back(it->path().lexically_relative(p).string());
    std::sort(out.begin(), out.end());
    return out;
  };
  for (const auto& k : cases) {
    for (const bool by_launcher : {true, false}) {
      SCOPED_TRACE(std::string(k.name) + (by_launcher ? " (launcher)" : " (setup)"));
      fs::remove_all(game);
      fs::remove_all(outside);
      fs::create_directories(outside);
      k.make(game, outside);
      const auto game_before = tree(game), outside_before = tree(outside);
      bool forgotten;
      if (by_launcher) {
        mv::App app(mv::Settings::defaults());
        app.settings.games["g"].path = game.string();
        app.settings.games["g"].version = "1";
        auto r = mv::uninstall_game(app, "g");
        forgotten = r.ok();
        if (!r) {
          EXPECT_EQ(r.error(), mv::refused_game_folder_text(game.string()));
        }
        EXPECT_EQ(forgotten, !app.settings.games.contains("g"));
        EXPECT_EQ(forgotten, k.launcher_forgets);
      } else {
        forgotten = remove_listed_game(game.string()).ok();
        EXPECT_EQ(forgotten, k.setup_drops);
      }
      EXPECT_EQ(fs::exists(fs::symlink_status(game)), k.folder_stays);
      if (k.folder_stays) {
        EXPECT_EQ(tree(game), game_before);
      }
      EXPECT_EQ(tree(outside), outside_before);
    }
  }
}

// Both programs remove the game folder last through the games folder they
// opened before the removal began, and only when the name there is still
// the folder they emptied: the games folder swapped for a link at that
// moment leads nowhere, and a game folder replaced then is left, named in
// the same sentence by both.
TEST_F(GameRemoval, BothProgramsRemoveTheGameFolderOnlyWhenItIsTheOneTheyEmptied) {
  const fs::path games = root / "games", moved = root / "games.moved", at = games / "Game";
  struct Program {
    const char* name;
    mv::Status (*remove)(const fs::path&, const std::function<void()>&);
  };
  const Program programs[] = {
      {"launcher", [](const fs::path& g, const std::function<void()>& step) { return remove_game_files(g, step); }},
      {"setup", [](const fs::path& g, const std::function<void()>& step) {
         return remove_listed_game(g.string(), {}, step);
       }}};
  for (const auto& program : programs) {
    for (const bool swap_games_folder : {true, false}) {
      SCOPED_TRACE(std::string(program.name) + (swap_games_folder ? ": games folder" : ": game folder"));
      fs::remove_all(games);
      fs::remove_all(moved);
      fs::remove_all(outside);
      make_indexed_game(at);
      bool swapped = false;
      auto swap = [&] {
        swapped = true;
        if (swap_games_folder) {
          fs::rename(games, moved);
          fs::create_directories(outside / "Game");
          fs::create_directory_symlink(outside, games);
        } else {
          fs::rename(at, games / "Game.old");
          fs::create_directory(at);
        }
      };
      // The index folder goes just before the game folder.
      const mv::Status removed = program.remove(at, [&] {
        if (!swapped && !fs::exists(at / ".mvlauncher")) swap();
      });
      ASSERT_TRUE(swapped);
      if (swap_games_folder) {
        EXPECT_TRUE(removed.ok()) << removed.error();
        EXPECT_TRUE(fs::is_directory(outside / "Game")) << "reached through the link";
        EXPECT_FALSE(fs::exists(moved / "Game")) << "the emptied folder stays";
        fs::remove(games);
      } else {
        ASSERT_FALSE(removed.ok());
        EXPECT_EQ(removed.error(), "The game's folder \"" + at.string() +
                                       "\" was replaced by another folder while the game was being removed; "
                                       "nothing in that folder was touched. Uninstalling the game again finishes "
                                       "the removal.");
        EXPECT_TRUE(fs::is_directory(at));
        EXPECT_TRUE(fs::is_directory(games / "Game.old"));
      }
    }
  }
}

}  // namespace
