// Working in a folder by open folder handles: nothing reaches through a
// link, whenever it appears.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "mv/platform/folder_tree.h"
#include "syscall_stand_ins.h"
#include "temp_env.h"

namespace mv::platform {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::write_text;

// A default error_code, which the tree's calls return when they succeed.
const std::error_code kNone;
// The code expected when a step of a path inside the tree is a link; opening a link as the tree
// itself gives too_many_symbolic_link_levels instead.
const auto kLinkOnTheWay = std::make_error_code(std::errc::not_a_directory);

// game/: a.bin, a.bin.mvpart, sub/deep/f, empty/, out -> elsewhere/,
// dangling -> nowhere, loop -> game/; elsewhere/theirs beside it.
class FolderTreeTest : public ::testing::Test {
 protected:
  // The removal cases wipe the root and call SetUp again, so it rebuilds the whole layout and
  // reopens tree each time.
  void SetUp() override {
    write_text(game / "a.bin", "a");
    write_text(game / "a.bin.mvpart", "");
    write_text(game / "sub" / "deep" / "f", "f");
    fs::create_directories(game / "empty");
    write_text(elsewhere / "theirs", "theirs");
    // out leads outside game; elsewhere/theirs is what every test checks is never touched through
    // it.
    fs::create_directory_symlink(elsewhere, game / "out");
    fs::create_symlink(tmp.root() / "nowhere", game / "dangling");
    // loop points back at game, so a walk that followed links would never end.
    fs::create_directory_symlink(game, game / "loop");
    ASSERT_EQ(FolderTree::open(game, tree), kNone);
  }

  // tmp is declared before game and elsewhere because their initializers call tmp.root(), and
  // members are built in declaration order.
  test::TempHome tmp;
  fs::path game = tmp.root() / "game";
  fs::path elsewhere = tmp.root() / "elsewhere";
  FolderTree tree;
};

TEST_F(FolderTreeTest, WalksEachFolderAfterItsContentAndNeverEntersALink) {
  std::vector<std::pair<std::string, FileStat::Kind>> seen;
  ASSERT_FALSE(tree.walk("", [&](const FolderTree::Entry& e) { seen.emplace_back(e.rel, e.kind); }));
  // Index of the first entry with that path, or seen.size() when it was never reported.
  auto at = [&](const std::string& rel) {
    return std::find_if(seen.begin(), seen.end(), [&](const auto& s) { return s.first == rel; }) - seen.begin();
  };
  using K = FileStat::Kind;
  const std::vector<std::pair<std::string, K>> want = {
      {"a.bin", K::regular}, {"a.bin.mvpart", K::regular}, {"sub/deep/f", K::regular}, {"sub/deep", K::folder},
      {"sub", K::folder},    {"empty", K::folder},          {"out", K::link},          {"dangling", K::link},
      {"loop", K::link}};
  // Order among siblings is not fixed, so sorted copies are compared; only the child-before-parent
  // order is checked below.
  auto sorted = seen;
  auto wanted = want;
  std::sort(sorted.begin(), sorted.end());
  std::sort(wanted.begin(), wanted.end());
  EXPECT_EQ(sorted, wanted);
  EXPECT_LT(at("sub/deep/f"), at("sub/deep"));
  EXPECT_LT(at("sub/deep"), at("sub"));

  std::vector<std::string> names;
  EXPECT_EQ(tree.for_each_name("sub", [&](std::string_view n) { names.emplace_back(n); }), kNone);
  EXPECT_EQ(names, std::vector<std::string>{"deep"});
  // Listing through a link fails with kLinkOnTheWay before the callback ever runs.
  EXPECT_EQ(tree.for_each_name("out", [&](std::string_view) { ADD_FAILURE() << "listed through a link"; }),
            kLinkOnTheWay);
  // stat does not follow out, so theirs counts as missing, while a real path inside the tree is
  // seen.
  EXPECT_EQ(tree.stat("out/theirs").kind, FileStat::Kind::missing);
  EXPECT_EQ(tree.stat("sub/deep/f").kind, FileStat::Kind::regular);
}

TEST_F(FolderTreeTest, RemovesNamesAsThemselvesAndNothingThroughALink) {
  struct Case {
    const char* what;
    std::function<std::error_code()> remove;
    std::error_code want;
    const char* gone;  // "" when nothing goes
  } cases[] = {
      {"a file", [&] { return tree.remove_non_folder("sub/deep/f"); }, kNone, "sub/deep/f"},
      {"a link, not what it leads to", [&] { return tree.remove_non_folder("out"); }, kNone, "out"},
      {"a folder is no file", [&] { return tree.remove_non_folder("empty"); },
       std::make_error_code(std::errc::is_a_directory), ""},
      {"an absent name", [&] { return tree.remove_non_folder("sub/none"); }, kNone, ""},
      {"through a link", [&] { return tree.remove_non_folder("loop/a.bin"); }, kLinkOnTheWay, ""},
      {"an empty folder", [&] { return tree.remove_empty_folder("empty"); }, kNone, "empty"},
      {"a folder that holds something", [&] { return tree.remove_empty_folder("sub"); },
       std::make_error_code(std::errc::directory_not_empty), ""},
      {"a link is no folder", [&] { return tree.remove_empty_folder("out"); }, kLinkOnTheWay, ""},
      {"a whole folder", [&] { return tree.remove_all("sub").code; }, kNone, "sub"},
      {"a whole folder through a link", [&] { return tree.remove_all("loop/sub").code; }, kLinkOnTheWay, ""},
      {"a path that leaves the folder", [&] { return tree.remove_non_folder("../elsewhere/theirs"); },
       std::make_error_code(std::errc::invalid_argument), ""},
      {"an empty part", [&] { return tree.remove_non_folder("sub//deep/f"); },
       std::make_error_code(std::errc::invalid_argument), ""},
  };
  // Each case starts from a fresh layout, since earlier cases have removed parts of it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(tmp.root());
    SetUp();
    EXPECT_EQ(c.remove(), c.want);
    for (const char* rel : {"a.bin", "sub/deep/f", "sub", "empty", "out", "loop"}) {
      // A removed sub takes sub/deep/f with it: for gone "sub", both "sub" and "sub/deep/f" must
      // be absent; for gone "", everything stays.
      const bool gone = std::string(c.gone) == rel || (std::string(c.gone) == "sub" && std::string(rel) == "sub/deep/f");
      // symlink_status looks at the name itself, so out and loop count as present whatever they
      // lead to.
      EXPECT_EQ(fs::exists(fs::symlink_status(game / rel)), !gone) << rel;
    }
    // Whatever the case, nothing outside game may change.
    EXPECT_EQ(read_text(elsewhere / "theirs"), "theirs");
  }
}

TEST_F(FolderTreeTest, AFolderSwappedForALinkMidwayIsNeverEntered) {
  for (int i = 0; i < 20; ++i) {
    // Twenty files with matching names in both folders, so a removal that went through the link
    // would delete theirs.
    write_text(game / "sub" / "deep" / ("g" + std::to_string(i)), "ours");
    write_text(elsewhere / ("g" + std::to_string(i)), "theirs");
  }
  // The swap moves sub/deep away and puts a link to elsewhere at its name while remove_all is at
  // work.
  test::before_removal = [&] {
    fs::rename(game / "sub" / "deep", game / "moved");
    fs::create_directory_symlink(elsewhere, game / "sub" / "deep");
  };
  // Armed only around remove_all, so no other step in the test sets off the swap.
  test::before_removal_armed = true;
  (void)tree.remove_all("sub");
  test::before_removal_armed = false;
  test::before_removal = nullptr;
  for (int i = 0; i < 20; ++i) EXPECT_EQ(read_text(elsewhere / ("g" + std::to_string(i))), "theirs") << i;
  EXPECT_EQ(read_text(elsewhere / "theirs"), "theirs");
}

// A folder the walk cannot open (here: no descriptor left) is named, and
// neither it nor anything inside it is reported; the rest is walked.
TEST_F(FolderTreeTest, AFolderThatCannotBeOpenedIsNamedAndNothingInsideItIsTouched) {
  // Per the expectations below, opening a folder named deep now fails with too_many_files_open.
  test::open_fails_for = "deep";
  std::vector<std::string> seen;
  const FolderTree::Failure walked = tree.walk("", [&](const FolderTree::Entry& e) { seen.push_back(e.rel); });
  const FolderTree::Failure removed = tree.remove_all("sub");
  test::open_fails_for = nullptr;

  EXPECT_EQ(walked.code, std::make_error_code(std::errc::too_many_files_open));
  EXPECT_EQ(walked.rel, "sub/deep");
  EXPECT_TRUE(walked.unreached);
  std::sort(seen.begin(), seen.end());
  // sub is still reported after its failed child, while sub/deep and sub/deep/f are not.
  EXPECT_EQ(seen, (std::vector<std::string>{"a.bin", "a.bin.mvpart", "dangling", "empty", "loop", "out", "sub"}));

  EXPECT_EQ(removed.code, std::make_error_code(std::errc::too_many_files_open));
  EXPECT_EQ(removed.rel, "sub/deep");
  EXPECT_TRUE(removed.unreached);
  // remove_all stops at the folder it could not open, so the file inside survives.
  EXPECT_EQ(read_text(game / "sub" / "deep" / "f"), "f");
}

// A chain of folders far deeper than the descriptors a process may hold is
// walked and removed whole.
TEST(FolderTreeDepth, ADeepTreeIsWalkedWithinAFewOpenFolders) {
  // 300 levels against a limit of 32 descriptors: the tree cannot hold one open folder per level.
  constexpr int kDepth = 300;
  constexpr rlim_t kDescriptors = 32;
  test::TempHome tmp;
  fs::path bottom = tmp.root() / "game" / "chain";
  for (int i = 0; i < kDepth; ++i) bottom /= "d";
  write_text(bottom / "f", "f");

  // The child lowers its own descriptor limit, so the test process keeps its own.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit limit{kDescriptors, kDescriptors};
    // Each failure has its own exit code, matched by the message on the parent's check.
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(2);
    FolderTree t;
    if (FolderTree::open(tmp.root() / "game", t)) _exit(3);
    int folders = 0;
    const auto walked = t.walk("", [&](const FolderTree::Entry& e) {
      if (e.kind == FileStat::Kind::folder) ++folders;
    });
    // 300 "d" folders plus chain itself: 301 folders.
    if (walked || folders != kDepth + 1) _exit(4);
    // _exit skips the child's destructors, so its copy of tmp does not delete the folder the
    // parent checks next.
    _exit(t.remove_all("chain") ? 5 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: no limit set, 3: not opened, 4: not walked whole, 5: not removed";
  EXPECT_FALSE(fs::exists(tmp.root() / "game" / "chain"));
  // Only chain goes; the folder the tree was opened on stays.
  EXPECT_TRUE(fs::is_directory(tmp.root() / "game"));
}

// Deep down, the folders high above are let go and opened again by name on
// the way back up. One that was swapped meanwhile, for a link or for another
// folder, is not the folder that was listed: nothing is done in it (its
// empty sub-folder of the listed name stays) and it is named.
TEST(FolderTreeDepth, AFolderSwappedHighAboveIsNotOpenedAgain) {
  constexpr int kDepth = 100;
  constexpr int kSwapped = 10;
  enum class Swap { link, folder };
  for (const Swap swap : {Swap::link, Swap::folder}) {
    SCOPED_TRACE(swap == Swap::link ? "for a link" : "for another folder");
    test::TempHome tmp;
    const fs::path game = tmp.root() / "game";
    // For kSwapped 10 the swapped path ends in c10, so swapped_rel is "c0/c1/…/c10".
    fs::path bottom = game, swapped;
    std::string swapped_rel;
    for (int i = 0; i < kDepth; ++i) {
      bottom /= "c" + std::to_string(i);
      if (i == kSwapped) swapped = bottom, swapped_rel = bottom.lexically_relative(game).string();
    }
    write_text(bottom / "f", "f");
    const fs::path elsewhere = tmp.root() / "elsewhere";
    // Whatever stands at c10 afterwards holds a c11, the name the walk expects there; it must
    // survive.
    fs::create_directories(elsewhere / ("c" + std::to_string(kSwapped + 1)));

    FolderTree t;
    ASSERT_EQ(FolderTree::open(game, t), kNone);
    bool swapped_yet = false;
    const auto walked = t.walk("", [&](const FolderTree::Entry& e) {
      // The first entry is reported from the bottom, after the folders high above have been let
      // go.
      if (!swapped_yet) {
        swapped_yet = true;
        fs::rename(swapped, tmp.root() / "moved");
        if (swap == Swap::link) {
          fs::create_directory_symlink(elsewhere, swapped);
        } else {
          fs::rename(elsewhere, swapped);
        }
      }
      (void)e.remove();
    });
    EXPECT_EQ(walked.rel, swapped_rel);
    EXPECT_TRUE(walked.unreached);
    // A link leaves c11 in elsewhere; a renamed elsewhere now sits at the swapped path itself.
    const fs::path theirs = swap == Swap::link ? elsewhere : swapped;
    EXPECT_TRUE(fs::is_directory(theirs / ("c" + std::to_string(kSwapped + 1))));
  }
}

TEST(FolderTreeOpen, ALinkOrAFileIsNoTree) {
  test::TempHome tmp;
  write_text(tmp.root() / "file", "x");
  fs::create_directory_symlink(tmp.root(), tmp.root() / "link");
  FolderTree tree;
  EXPECT_EQ(FolderTree::open(tmp.root() / "link", tree), std::make_error_code(std::errc::too_many_symbolic_link_levels));
  // A failed open leaves the tree closed.
  EXPECT_FALSE(tree.is_open());
  EXPECT_EQ(FolderTree::open(tmp.root() / "file", tree), std::make_error_code(std::errc::not_a_directory));
  EXPECT_EQ(FolderTree::open(tmp.root() / "none", tree), std::make_error_code(std::errc::no_such_file_or_directory));
  // A tree that was never opened answers bad_file_descriptor.
  EXPECT_EQ(tree.remove_non_folder("file"), std::make_error_code(std::errc::bad_file_descriptor));
}

// A tree opened from the folder that holds it removes its own folder
// through that folder, and only while the name there is still that very
// folder: whatever stands there instead stays.
TEST(FolderTreeOpenIn, RemovesItsOwnFolderOnlyWhileTheNameIsStillIt) {
  const auto gone = std::make_error_code(std::errc::no_such_file_or_directory);
  struct Case {
    const char* name;
    void (*change)(const fs::path& games);  // after the tree was opened
    std::error_code want;
    bool game_stays;  // something at games/game afterwards
  };
  const Case cases[] = {
      {"unchanged", [](const fs::path&) {}, kNone, false},
      {"a file put in it", [](const fs::path& g) { write_text(g / "game" / "save", "x"); },
       std::make_error_code(std::errc::directory_not_empty), true},
      {"replaced by another folder",
       [](const fs::path& g) {
         // The new empty folder at game is not the one the tree holds, so it stays though it is
         // empty.
         fs::rename(g / "game", g / "game.old");
         fs::create_directory(g / "game");
       },
       gone, true},
      {"replaced by a link",
       [](const fs::path& g) {
         fs::rename(g / "game", g / "game.old");
         fs::create_directory_symlink(g / "game.old", g / "game");
       },
       gone, true},
      {"moved away", [](const fs::path& g) { fs::rename(g / "game", g / "game.old"); }, gone, false},
      {"removed by someone else", [](const fs::path& g) { fs::remove(g / "game"); }, kNone, false},
      {"the games folder swapped for a link to one holding a folder of that name",
       [](const fs::path& g) {
         // parent still refers to the original folder, now games.moved, so the tree's own folder
         // goes there, and elsewhere/game, seen through the new link, stays.
         fs::rename(g, g.string() + ".moved");
         fs::create_directories(g.parent_path() / "elsewhere" / "game");
         fs::create_directory_symlink(g.parent_path() / "elsewhere", g);
       },
       kNone, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempHome tmp;
    const fs::path games = tmp.root() / "games";
    fs::create_directories(games / "game");
    OpenFile parent;
    // parent is opened before the tree and kept open across the change.
    ASSERT_EQ(open_folder(games, parent), kNone);
    FolderTree tree;
    ASSERT_EQ(FolderTree::open_in(parent, "game", tree), kNone);
    c.change(games);
    EXPECT_EQ(tree.remove_from(parent, "game"), c.want);
    EXPECT_EQ(fs::exists(fs::symlink_status(games / "game")), c.game_stays);
  }
  test::TempHome tmp;
  fs::create_directory_symlink(tmp.root(), tmp.root() / "link");
  OpenFile parent;
  ASSERT_EQ(open_folder(tmp.root(), parent), kNone);
  FolderTree tree;
  EXPECT_EQ(FolderTree::open_in(parent, "link", tree), std::make_error_code(std::errc::too_many_symbolic_link_levels));
  // open_in takes one name in the parent: a path with a slash or ".." is refused.
  EXPECT_EQ(FolderTree::open_in(parent, "a/b", tree), std::make_error_code(std::errc::invalid_argument));
  EXPECT_EQ(FolderTree::open_in(parent, "..", tree), std::make_error_code(std::errc::invalid_argument));
}

}  // namespace
}  // namespace mv::platform
