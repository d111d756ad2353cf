// Working in a folder by open folder handles: nothing reaches through a
// link, whenever it appears.
#include <gtest/gtest.h>

#include <algorithm>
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

const std::error_code kNone;
const auto kLinkOnTheWay = std::make_error_code(std::errc::not_a_directory);

// game/: a.bin, a.bin.mvpart, sub/deep/f, empty/, out -> elsewhere/,
// dangling -> nowhere, loop -> game/; elsewhere/theirs beside it.
class FolderTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_text(game / "a.bin", "a");
    write_text(game / "a.bin.mvpart", "");
    write_text(game / "sub" / "deep" / "f", "f");
    fs::create_directories(game / "empty");
    write_text(elsewhere / "theirs", "theirs");
    fs::create_directory_symlink(elsewhere, game / "out");
    fs::create_symlink(tmp.root() / "nowhere", game / "dangling");
    fs::create_directory_symlink(game, game / "loop");
    ASSERT_EQ(FolderTree::open(game, tree), kNone);
  }

  test::TempHome tmp;
  fs::path game = tmp.root() / "game";
  fs::path elsewhere = tmp.root() / "elsewhere";
  FolderTree tree;
};

TEST_F(FolderTreeTest, WalksEachFolderAfterItsContentAndNeverEntersALink) {
  std::vector<std::pair<std::string, FileStat::Kind>> seen;
  ASSERT_EQ(tree.walk("", [&](const FolderTree::Entry& e) { seen.emplace_back(e.rel, e.kind); }), kNone);
  auto at = [&](const std::string& rel) {
    return std::find_if(seen.begin(), seen.end(), [&](const auto& s) { return s.first == rel; }) - seen.begin();
  };
  using K = FileStat::Kind;
  const std::vector<std::pair<std::string, K>> want = {
      {"a.bin", K::regular}, {"a.bin.mvpart", K::regular}, {"sub/deep/f", K::regular}, {"sub/deep", K::folder},
      {"sub", K::folder},    {"empty", K::folder},          {"out", K::link},          {"dangling", K::link},
      {"loop", K::link}};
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
  EXPECT_EQ(tree.for_each_name("out", [&](std::string_view) { ADD_FAILURE() << "listed through a link"; }),
            kLinkOnTheWay);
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
      {"a whole folder", [&] { return tree.remove_all("sub"); }, kNone, "sub"},
      {"a whole folder through a link", [&] { return tree.remove_all("loop/sub"); }, kLinkOnTheWay, ""},
      {"a path that leaves the folder", [&] { return tree.remove_non_folder("../elsewhere/theirs"); },
       std::make_error_code(std::errc::invalid_argument), ""},
      {"an empty part", [&] { return tree.remove_non_folder("sub//deep/f"); },
       std::make_error_code(std::errc::invalid_argument), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(tmp.root());
    SetUp();
    EXPECT_EQ(c.remove(), c.want);
    for (const char* rel : {"a.bin", "sub/deep/f", "sub", "empty", "out", "loop"}) {
      const bool gone = std::string(c.gone) == rel || (std::string(c.gone) == "sub" && std::string(rel) == "sub/deep/f");
      EXPECT_EQ(fs::exists(fs::symlink_status(game / rel)), !gone) << rel;
    }
    EXPECT_EQ(read_text(elsewhere / "theirs"), "theirs");
  }
}

TEST_F(FolderTreeTest, AFolderSwappedForALinkMidwayIsNeverEntered) {
  for (int i = 0; i < 20; ++i) {
    write_text(game / "sub" / "deep" / ("g" + std::to_string(i)), "ours");
    write_text(elsewhere / ("g" + std::to_string(i)), "theirs");
  }
  test::before_removal = [&] {
    fs::rename(game / "sub" / "deep", game / "moved");
    fs::create_directory_symlink(elsewhere, game / "sub" / "deep");
  };
  test::before_removal_armed = true;
  (void)tree.remove_all("sub");
  test::before_removal_armed = false;
  test::before_removal = nullptr;
  for (int i = 0; i < 20; ++i) EXPECT_EQ(read_text(elsewhere / ("g" + std::to_string(i))), "theirs") << i;
  EXPECT_EQ(read_text(elsewhere / "theirs"), "theirs");
}

TEST(FolderTreeOpen, ALinkOrAFileIsNoTree) {
  test::TempHome tmp;
  write_text(tmp.root() / "file", "x");
  fs::create_directory_symlink(tmp.root(), tmp.root() / "link");
  FolderTree tree;
  EXPECT_EQ(FolderTree::open(tmp.root() / "link", tree), std::make_error_code(std::errc::too_many_symbolic_link_levels));
  EXPECT_FALSE(tree.is_open());
  EXPECT_EQ(FolderTree::open(tmp.root() / "file", tree), std::make_error_code(std::errc::not_a_directory));
  EXPECT_EQ(FolderTree::open(tmp.root() / "none", tree), std::make_error_code(std::errc::no_such_file_or_directory));
  EXPECT_EQ(tree.remove_non_folder("file"), std::make_error_code(std::errc::bad_file_descriptor));
}

}  // namespace
}  // namespace mv::platform
