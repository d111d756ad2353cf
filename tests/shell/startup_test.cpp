// The launcher's command line and the self-update leftover check.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "mv/shell/startup.h"

namespace mv::shell {
namespace {

namespace fs = std::filesystem;

// Each case pairs a command line with the expected after_update value and minimised flag. Every
// element is scanned, the program path included. Switches match only in their exact spelling and
// case. "--after-update" takes the next element as its value whatever it is, and that element is
// still read as a switch too, so "--minimised" sets both. Only the first "--after-update" counts,
// a trailing one yields nothing, and the "=" form is not recognised.
TEST(ReadCommandLine, FindsTheTwoSwitchesOnlyInTheirExactForm) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> after_update;
    bool minimised;
  } cases[] = {
      {{"/x/MorvantaLauncher"}, std::nullopt, false},
      {{"/x/L", "--minimised"}, std::nullopt, true},
      {{"/x/L", "--Minimised"}, std::nullopt, false},
      {{"/x/L", "--minimized"}, std::nullopt, false},
      {{"/x/L", "-minimised"}, std::nullopt, false},
      {{"/x/L", "---minimised"}, std::nullopt, false},
      {{"--minimised"}, std::nullopt, true},  // the program path counts too
      {{"/x/L", "--after-update"}, std::nullopt, false},  // last argument: nothing follows
      {{"/x/L", "--after-update", "/x/L.old", "--after-update", "/y"}, "/x/L.old", false},
      {{"/x/L", "--after-update", "--minimised"}, "--minimised", true},
      {{"/x/L", "--after-update=/x/L.old"}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    // Prints the case's arguments with any failure, so a broken row can be told apart from the
    // others.
    SCOPED_TRACE(testing::PrintToString(c.args));
    CommandLine cl = read_command_line(c.args);
    EXPECT_EQ(cl.after_update, c.after_update);
    EXPECT_EQ(cl.start_minimised, c.minimised);
  }
}

// A leftover must be named after the executable's file name plus ".old", optionally followed by
// "-" and at least one digit, and must sit in the executable's own folder. Folders are compared
// after following links, so "link/…" counts as "app/…". The executable itself, other suffixes,
// other names, other folders, unrelated absolute paths and the empty path are all refused.
TEST(IsOwnLeftover, AcceptsOnlyThisExecutablesOldCopiesBesideIt) {
  // The process id keeps parallel runs apart, and the removal clears whatever an earlier run with
  // the same id left behind.
  const fs::path dir = fs::temp_directory_path() / ("mv-leftover-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "app");
  fs::create_directories(dir / "elsewhere");
  // The link gives one case a second route into "app", which checks that links are followed before
  // folders are compared.
  fs::create_symlink(dir / "app", dir / "link");
  const fs::path exe = dir / "app" / "MorvantaLauncher";
  struct Case {
    fs::path old_exe;
    bool own;
  } cases[] = {
      {dir / "app" / "MorvantaLauncher.old", true},
      {dir / "app" / "MorvantaLauncher.old-1734000000", true},
      {dir / "link" / "MorvantaLauncher.old", true},  // same folder through a link
      {dir / "app" / "MorvantaLauncher", false},
      {dir / "app" / "MorvantaLauncher.new", false},
      {dir / "app" / "MorvantaLauncher.old-", false},
      {dir / "app" / "MorvantaLauncher.old-12a", false},
      {dir / "app" / "MorvantaLauncher.old.txt", false},
      {dir / "app" / "MorvantaLauncher.older", false},
      {dir / "app" / "Other.old", false},
      {dir / "app" / "settings.json", false},
      {dir / "elsewhere" / "MorvantaLauncher.old", false},
      {"/etc/passwd", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.old_exe.string());
    EXPECT_EQ(is_own_leftover(exe, c.old_exe), c.own);
  }
  // With an empty executable path even a bare ".old" beside it is refused.
  EXPECT_FALSE(is_own_leftover("", dir / "app" / ".old"));
  fs::remove_all(dir);
}

// An existing folder opens as itself, with any trailing slash dropped. A missing path climbs to
// its nearest existing parent, and a file or a path through a file gives the file's folder. An
// absolute path with no existing part gives "/", while relative and empty paths give an empty
// path.
TEST(PickerStartFolder, OpensAtTheFolderOrItsNearestExistingParent) {
  const fs::path dir = fs::temp_directory_path() / ("mv-picker-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "Games");
  std::ofstream(dir / "file.txt") << "x";
  struct Case {
    fs::path start;
    fs::path opens_at;
  } cases[] = {
      {dir / "Games", dir / "Games"},
      {dir / "Games" / "Morvanta" / "New game", dir / "Games"},  // not made yet
      {dir / "Games/", dir / "Games"},
      {dir / "file.txt", dir},                                    // a file: its folder
      {dir / "file.txt" / "deeper", dir},
      {"/nonexistent-mv-root/a/b", "/"},
      {"relative/folder", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start.string());
    EXPECT_EQ(picker_start_folder(c.start), c.opens_at);
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace mv::shell
