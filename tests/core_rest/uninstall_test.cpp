// Uninstall removes exactly what the launcher wrote, and nothing through a
// link or outside the game folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include "mv/core/app.h"
#include "mv/core/commands.h"
#include "mv/core/index.h"
#include "mv/core/settings.h"
#include "mv/core/uninstall.h"
#include "syscall_stand_ins.h"
#include "test_support.h"

namespace mv::test {
namespace {

class UninstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_env.emplace("XDG_DATA_HOME", (dir / "data").string());
    app = std::make_shared<App>(Settings::defaults());
    game = dir / "games" / "Orbit";
    outside = dir / "outside";
    write_file(outside / "precious.txt", "keep me");
    fs::create_directories(outside / "folder" / "empty");
  }

  // Installs a game entry with an index listing `files` (created on disk).
  void install(const std::vector<std::string>& files, const std::vector<std::string>& extra_index_keys = {}) {
    Index index;
    index.version = "1.0.0";
    index.channel = "live";
    for (const auto& f : files) {
      write_file(join_rel(f), "data of " + f);
      index.files[f] = IdxFile{1, std::string(64, 'a'), 0};
    }
    for (const auto& k : extra_index_keys) index.files[k] = IdxFile{1, std::string(64, 'a'), 0};
    save_index(game, index);
    GameLocal g;
    g.path = game.string();
    g.version = "1.0.0";
    g.exe = "orbit";
    app->settings.games["orbit"] = g;
    app->settings.channels["orbit"] = "beta";
  }

  fs::path join_rel(std::string rel) {
    std::replace(rel.begin(), rel.end(), '\\', '/');
    return game / rel;
  }

  bool forgotten() {
    std::lock_guard lock(app->settings_mutex);
    return !app->settings.games.count("orbit");
  }

  void expect_outside_untouched() {
    EXPECT_EQ(read_file(outside / "precious.txt"), "keep me");
    EXPECT_TRUE(fs::is_directory(outside / "folder" / "empty"));
  }

  TempDir dir;
  std::optional<ScopedEnv> data_env;
  std::shared_ptr<App> app;
  fs::path game, outside;
};

TEST_F(UninstallTest, RemovesLauncherFilesAndKeepsWhatTheGameWrote) {
  install({"orbit", "data\\pak01.bin", "data/maps/m1.map", "lib/deep/er/x.so"});
  write_file(game / "saves" / "slot1.sav", "progress");
  write_file(game / "data" / "pak02.bin.mvpart", "partial");
  write_file(game / "data" / "NOTES.MVPART", "not a partial");
  write_file(game / "data" / ".mvpart", "not a partial either");
  write_file(game / "lib" / "deep" / "er" / "y.so.mvpart", "partial");

  ASSERT_TRUE(uninstall_game(*app, "orbit"));
  EXPECT_TRUE(forgotten());
  EXPECT_EQ(app->settings.channels.at("orbit"), "beta");
  const auto saved = settings_from_json(read_file(settings_path()));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_FALSE(saved->games.count("orbit"));
  EXPECT_EQ(saved->channels.at("orbit"), "beta");

  EXPECT_EQ(read_file(game / "saves" / "slot1.sav"), "progress");
  EXPECT_TRUE(fs::exists(game / "data" / "NOTES.MVPART"));
  EXPECT_TRUE(fs::exists(game / "data" / ".mvpart"));
  for (const char* gone : {"orbit", "data/pak01.bin", "data/maps", "data/pak02.bin.mvpart", "lib", ".mvlauncher"})
    EXPECT_FALSE(fs::exists(game / gone)) << gone;
}

// kill -9 after the removal's n-th deletion, for every n until one runs to
// the end: after the restart the game is either still on record, never as
// playable, or gone with nothing of the launcher's left; the next uninstall
// finishes the removal; the player's files stay throughout.
TEST_F(UninstallTest, UninstallCutShortAtAnyPointIsFinishedByTheNextOne) {
  bool ran_to_the_end = false;
  int cuts = 0;
  for (int cut = 0; !ran_to_the_end; ++cut) {
    SCOPED_TRACE("killed after deletion " + std::to_string(cut + 1));
    fs::remove_all(game);
    install({"orbit", "data/pak01.bin", "data/maps/m1.map", "lib/deep/x.so"});
    write_file(game / "data" / "pak02.bin.mvpart", "partial");
    write_file(game / "saves" / "slot1.sav", "progress");
    persist_settings(*app);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int deleted = 0;
      (void)uninstall_game(*app, "orbit", [&] {
        if (deleted++ == cut) raise(SIGKILL);
      });
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ran_to_the_end = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    ASSERT_TRUE(ran_to_the_end || (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL));
    if (!ran_to_the_end) ++cuts;

    // The restart: what the settings file says.
    auto restarted = std::make_shared<App>(load_settings_file(settings_path()).settings);
    auto kept = restarted->settings.games.find("orbit");
    if (kept != restarted->settings.games.end()) {
      EXPECT_EQ(kept->second.version, "") << "a half-removed game must not look playable";
      EXPECT_TRUE(kept->second.removing) << "nor like a first install to resume";
      EXPECT_EQ(kept->second.path, game.string());
    } else {
      EXPECT_FALSE(fs::exists(game / ".mvlauncher"));
      EXPECT_FALSE(fs::exists(game / "orbit"));
    }
    ASSERT_TRUE(uninstall_game(*restarted, "orbit"));
    EXPECT_FALSE(restarted->settings.games.count("orbit"));
    std::vector<std::string> left;
    for (auto it = fs::recursive_directory_iterator(game); it != fs::recursive_directory_iterator(); ++it)
      left.push_back(it->path().lexically_relative(game).string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"saves", "saves/slot1.sav"}));
    EXPECT_EQ(restarted->settings.channels.at("orbit"), "beta");
  }
  EXPECT_GT(cuts, 0);
}

// A folder the removal cannot open (no descriptor left, no rights) fails
// the uninstall with a sentence naming it, and nothing that marks the game
// folder as the launcher's goes: the game stays on record as being removed,
// and the next uninstall finishes it.
TEST_F(UninstallTest, AFolderThatCannotBeOpenedFailsTheUninstallAndTheNextOneFinishesIt) {
  install({"orbit", "data/locked/a.pak", "data/b.pak"});
  write_file(game / "saves" / "slot1.sav", "progress");
  open_fails_for = "locked";
  auto r = uninstall_game(*app, "orbit");
  open_fails_for = nullptr;
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "cannot open " + (game / "data" / "locked").string() + ": Too many open files (os error 24)");
  const auto saved = load_settings_file(settings_path()).settings;
  ASSERT_TRUE(saved.games.count("orbit"));
  EXPECT_TRUE(saved.games.at("orbit").removing);
  EXPECT_EQ(saved.games.at("orbit").version, "");
  EXPECT_EQ(saved.games.at("orbit"), app->settings.games.at("orbit"));
  EXPECT_TRUE(fs::exists(game / "data" / "locked" / "a.pak"));
  EXPECT_TRUE(fs::exists(game / ".mvlauncher" / "index.json"));

  ASSERT_TRUE(uninstall_game(*app, "orbit"));
  EXPECT_TRUE(forgotten());
  EXPECT_FALSE(fs::exists(game / "data"));
  EXPECT_FALSE(fs::exists(game / ".mvlauncher"));
  EXPECT_EQ(read_file(game / "saves" / "slot1.sav"), "progress");
}

// The game folder goes last, through the games folder opened before the
// removal began, and only when the name there is still the folder that was
// emptied. Whatever stands at its path at that moment (the games folder
// swapped for a link, the game folder moved or replaced) is left as it is;
// when that is not the emptied folder, the uninstall fails with a sentence
// saying what is there, and the game stays on record as being removed.
TEST_F(UninstallTest, TheGameFolderGoesOnlyWhenItIsTheFolderThatWasEmptied) {
  const fs::path games = dir / "games", moved = dir / "games.moved", elsewhere = dir / "elsewhere";
  const std::string named = "The game's folder \"" + game.string() + "\" ";
  const std::string again = "uninstall the game again to finish the removal.";
  struct Case {
    const char* name;
    std::function<void()> swap;  // once the game folder is empty, before it is removed
    std::string error;           // "" when the uninstall succeeds
    std::vector<fs::path> stay, gone;
  };
  const Case cases[] = {
      {"games folder swapped for a link to a folder holding an empty one of the game's name",
       [&] {
         fs::rename(games, moved);
         fs::create_directories(elsewhere / "Orbit");
         fs::create_directory_symlink(elsewhere, games);
       },
       "", {elsewhere / "Orbit"}, {moved / "Orbit"}},
      {"game folder replaced by another folder",
       [&] {
         fs::rename(game, games / "Orbit.old");
         fs::create_directory(game);
       },
       named + "was replaced by another folder while the game was being removed; nothing in that folder was "
               "touched. Uninstalling the game again finishes the removal.",
       {game, games / "Orbit.old"}, {}},
      {"game folder replaced by a link",
       [&] {
         fs::rename(game, games / "Orbit.old");
         fs::create_directories(elsewhere / "empty");
         fs::create_directory_symlink(elsewhere / "empty", game);
       },
       named + "was replaced by a link while the game was being removed; nothing was removed through the link. "
               "Remove the link, then " + again,
       {game, elsewhere / "empty", games / "Orbit.old"}, {}},
      {"game folder moved away",
       [&] { fs::rename(game, games / "Orbit.old"); },
       named + "was moved or deleted while the game was being removed. Uninstalling the game again finishes the "
               "removal.",
       {games / "Orbit.old"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(games);
    fs::remove_all(moved);
    fs::remove_all(elsewhere);
    install({"orbit", "data/pak01.bin"});
    bool swapped = false;
    auto r = uninstall_game(*app, "orbit", [&] {
      // The index folder goes just before the game folder.
      if (!swapped && !fs::exists(game / ".mvlauncher")) {
        swapped = true;
        c.swap();
      }
    });
    ASSERT_TRUE(swapped);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_TRUE(forgotten());
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.error);
      const auto saved = load_settings_file(settings_path()).settings;
      ASSERT_TRUE(saved.games.count("orbit"));
      EXPECT_TRUE(saved.games.at("orbit").removing);
      EXPECT_EQ(saved.games.at("orbit"), app->settings.games.at("orbit"));
    }
    for (const auto& p : c.stay) EXPECT_TRUE(fs::exists(fs::symlink_status(p))) << p;
    for (const auto& p : c.gone) EXPECT_FALSE(fs::exists(fs::symlink_status(p))) << p;
    std::error_code ec;
    fs::remove(games, ec);  // the link, if it is one
  }
}

// A folder of the game moved or replaced while the removal was inside it
// fails the uninstall with a sentence saying what stands there now, never
// with the system's "No such file or directory"; the next uninstall
// finishes the removal and leaves what stands there.
TEST_F(UninstallTest, AFolderReplacedMidRemovalIsNamedForWhatStandsThere) {
  const fs::path sub = game / "d";
  const std::string named = "The folder \"" + sub.string() + "\" ";
  const std::string again = "Uninstalling the game again finishes the removal.";
  struct Case {
    const char* name;
    std::function<void()> swap;
    std::string error;
  };
  const Case cases[] = {
      {"moved away", [&] { fs::rename(sub, game / "d.old"); },
       named + "was moved or deleted while the game was being removed. " + again},
      {"replaced by another folder",
       [&] {
         fs::rename(sub, game / "d.old");
         fs::create_directory(sub);
       },
       named + "was replaced by another folder while the game was being removed; nothing in that folder was "
               "touched. " + again},
      {"replaced by a link",
       [&] {
         fs::rename(sub, game / "d.old");
         fs::create_directory_symlink(outside / "folder", sub);
       },
       named + "was replaced by a link while the game was being removed; nothing was removed through the link, "
               "and the link stays. " + again},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(game);
    install({"orbit"});
    // Deeper than the walk holds open: the folders above are opened again,
    // by name, on the way back up.
    fs::path bottom = sub;
    for (int i = 0; i < 40; ++i) bottom /= "d";
    fs::create_directories(bottom);
    // Once the deepest folder has gone, "d" is next opened on the way back
    // up.
    bool swapped = false;
    bool walking_up = false;
    before_touch = [&](const char* name) {
      if (walking_up && !swapped && std::string_view(name) == "d") {
        swapped = true;
        c.swap();
      }
    };
    auto r = uninstall_game(*app, "orbit", [&] {
      if (!fs::exists(bottom)) walking_up = true;
    });
    before_touch = nullptr;
    ASSERT_TRUE(swapped);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
    EXPECT_TRUE(fs::exists(game / ".mvlauncher" / "index.json"));
    EXPECT_TRUE(app->settings.games.at("orbit").removing);

    ASSERT_TRUE(uninstall_game(*app, "orbit")) << "the next uninstall finishes it";
    EXPECT_TRUE(forgotten());
    EXPECT_FALSE(fs::exists(game / ".mvlauncher"));
    expect_outside_untouched();
  }
}

// More nested folders than the process may hold open: the uninstall removes
// them all, and only then forgets the game.
TEST_F(UninstallTest, FoldersNestedDeeperThanTheOpenFileLimitAreRemoved) {
  install({"orbit"});
  fs::path bottom = game;
  for (int i = 0; i < 1100; ++i) fs::create_directory(bottom /= "d");
  persist_settings(*app);

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit limit{1024, 1024};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(2);
    _exit(uninstall_game(*app, "orbit") ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(fs::exists(game));
  EXPECT_FALSE(load_settings_file(settings_path()).settings.games.count("orbit"));
}

TEST_F(UninstallTest, GameWithNothingOfItsOwnLeavesNoTrace) {
  install({"orbit", "a/b/c.bin"});
  ASSERT_TRUE(uninstall_game(*app, "orbit"));
  EXPECT_FALSE(fs::exists(game));
  EXPECT_TRUE(fs::is_directory(dir / "games"));
}

TEST_F(UninstallTest, UnsafeIndexKeysAndLinksNeverReachOutside) {
  install({"orbit"}, {"..\\outside\\precious.txt", "../outside/precious.txt", "/x.dll", "\\x.dll", "C:\\x.dll",
                      "via/precious.txt", "linkdir/precious.txt", ".MVLAUNCHER/../../outside/precious.txt"});
  // A link to a folder outside, and a link to a file outside listed in the
  // index under its own name: both are removed as links only.
  fs::create_directory_symlink(outside, game / "via");
  fs::create_directory_symlink(outside, game / "linkdir");
  fs::create_symlink(outside / "precious.txt", game / "listed-link");
  Index index = load_index(game);
  index.files["listed-link"] = IdxFile{1, std::string(64, 'a'), 0};
  save_index(game, index);
  write_file(outside / "data.mvpart", "a partial outside");

  ASSERT_TRUE(uninstall_game(*app, "orbit"));
  expect_outside_untouched();
  EXPECT_TRUE(fs::exists(outside / "data.mvpart"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(game / "listed-link")));
  // Links to folders are not game files: they stay, and so does the folder.
  EXPECT_TRUE(fs::is_symlink(game / "via"));
}

TEST_F(UninstallTest, IndexFolderThatIsALinkIsNeverFollowed) {
  install({"orbit"});
  fs::remove_all(game / ".mvlauncher");
  write_file(outside / "meta" / "index.json", R"({"version":"1","channel":"x","files":{"orbit":{}}})");
  fs::create_directory_symlink(outside / "meta", game / ".mvlauncher");
  auto r = uninstall_game(*app, "orbit");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), refused_game_folder_text(game.string()));
  EXPECT_FALSE(forgotten());
  EXPECT_TRUE(fs::exists(game / "orbit"));
  EXPECT_TRUE(fs::exists(outside / "meta" / "index.json"));
  expect_outside_untouched();
}

TEST_F(UninstallTest, UnsafeGameFoldersAreRefusedAndKept) {
  // Another game's partial beside this one: a folder with a ".." part may
  // name the folder that holds both.
  write_file(dir / "games" / "Other" / "pak.bin.mvpart", "another game's partial");
  const std::string g = game.string();
  const std::vector<std::string> paths = {"", "relative/Orbit", ".", "./Orbit", "/", "//", "/..", g + "/..",
                                          g + "/../Orbit", g + "/x/.."};
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    install({"orbit"});
    app->settings.games["orbit"].path = path;
    auto r = uninstall_game(*app, "orbit");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "The game's folder \"" + path + "\" is not a safe place to remove files from.");
    EXPECT_FALSE(forgotten());
    EXPECT_TRUE(fs::exists(game / "orbit"));
    EXPECT_TRUE(fs::exists(game / ".mvlauncher" / "index.json"));
    EXPECT_TRUE(fs::exists(dir / "games" / "Other" / "pak.bin.mvpart"));
  }
}

// A folder stored loosely (by hand, or by an older launcher) names the same
// folder as its plain form, and is uninstalled as that.
TEST_F(UninstallTest, LooselyStoredFolderIsUninstalledInItsPlainForm) {
  write_file(dir / "games" / "Other" / "pak.bin.mvpart", "another game's partial");
  const std::string g = game.string(), games = (dir / "games").string();
  for (const std::string& path : {g + "/", g + "/.", g + "//", games + "/./Orbit", games + "//Orbit/./"}) {
    SCOPED_TRACE(path);
    install({"orbit", "data/a.pak"});
    write_file(game / "data" / "b.pak.mvpart", "partial");
    app->settings.games["orbit"].path = path;
    auto r = uninstall_game(*app, "orbit");
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(forgotten());
    EXPECT_FALSE(fs::exists(game));
    EXPECT_TRUE(fs::exists(dir / "games" / "Other" / "pak.bin.mvpart"));
  }
}

TEST_F(UninstallTest, RefusedWhileTheGameRunsOrAJobRuns) {
  install({"orbit"});
  {
    std::lock_guard lock(app->jobs_mutex);
    app->jobs["orbit"] = std::make_shared<std::atomic<bool>>(false);
  }
  auto r = uninstall_game(*app, "orbit");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Wait for the download to stop.");
  {
    std::lock_guard lock(app->running_mutex);
    app->running.insert("orbit");
  }
  r = uninstall_game(*app, "orbit");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Close the game first.");  // the running check comes first
  EXPECT_FALSE(forgotten());
  EXPECT_TRUE(fs::exists(game / "orbit"));
}

TEST_F(UninstallTest, MissingOrCorruptIndexRemovesOnlyLauncherLeftovers) {
  for (const char* index_text : {"", "{not json"}) {
    SCOPED_TRACE(index_text);
    install({"orbit", "data/pak.bin"});
    if (*index_text)
      write_file(index_path(game), index_text);
    else
      fs::remove(index_path(game));
    write_file(game / "data" / "next.bin.mvpart", "partial");
    fs::create_directories(game / "empty" / "nested");
    ASSERT_TRUE(uninstall_game(*app, "orbit"));
    EXPECT_TRUE(fs::exists(game / "orbit"));
    EXPECT_TRUE(fs::exists(game / "data" / "pak.bin"));
    EXPECT_FALSE(fs::exists(game / "data" / "next.bin.mvpart"));
    EXPECT_FALSE(fs::exists(game / "empty"));
    EXPECT_FALSE(fs::exists(game / ".mvlauncher"));
    fs::remove_all(game);
  }
}

// The game counts as not installed in the settings file before any of its
// files goes. When that cannot be saved, the uninstall stops with the error:
// nothing is removed and the game stays as it was, playable.
TEST_F(UninstallTest, StopsWhenTheSettingsCannotBeSaved) {
  install({"orbit", "data/pak01.bin"});
  // settings.json is a folder with something in it: no write replaces it.
  write_file(settings_path() / "inside", "x");
  auto r = uninstall_game(*app, "orbit");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("cannot save the settings: ", 0), 0u) << r.error();
  EXPECT_TRUE(fs::exists(game / "orbit"));
  EXPECT_TRUE(fs::exists(game / "data" / "pak01.bin"));
  EXPECT_TRUE(fs::exists(game / ".mvlauncher" / "index.json"));
  std::lock_guard lock(app->settings_mutex);
  EXPECT_EQ(app->settings.games.at("orbit").version, "1.0.0");
}

TEST_F(UninstallTest, UnknownIdOnlyRewritesTheSettings) {
  install({"orbit"});
  ASSERT_TRUE(uninstall_game(*app, "someone-else"));
  EXPECT_FALSE(forgotten());
  EXPECT_TRUE(fs::exists(settings_path()));
  EXPECT_TRUE(fs::exists(game / "orbit"));
}

TEST(SweepPartials, ListsRealSubfoldersDeepestLastAndNeverEntersLinks) {
  TempDir dir;
  fs::create_directories(dir / "g" / "a" / "b");
  fs::create_directories(dir / "elsewhere");
  write_file(dir / "elsewhere" / "x.mvpart", "outside");
  fs::create_directory_symlink(dir / "elsewhere", dir / "g" / "a" / "link");
  fs::create_directory_symlink(dir / "g", dir / "g" / "a" / "b" / "loop");
  write_file(dir / "g" / "a" / "b" / "f.mvpart", "partial");
  std::vector<fs::path> list;
  sweep_partials(dir / "g", list);
  EXPECT_EQ(list, (std::vector<fs::path>{dir / "g" / "a" / "b", dir / "g" / "a"}));
  EXPECT_FALSE(fs::exists(dir / "g" / "a" / "b" / "f.mvpart"));
  EXPECT_TRUE(fs::exists(dir / "elsewhere" / "x.mvpart"));
}

}  // namespace
}  // namespace mv::test
