/*
 * Checks the known-folder functions of mv::platform against a private home from TempHome. It
 * covers the defaults under that home, XDG variables that are used only when absolute, the desktop
 * folder read from user-dirs.dirs, a runtime folder that falls back to a private folder in the
 * temporary directory, and the running program's path. Each test changes variables only through
 * tmp.env, which puts them back when the test ends.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "mv/platform/paths.h"
#include "temp_env.h"

namespace mv::platform {
namespace {

namespace fs = std::filesystem;
using test::write_text;

// TempHome has cleared XDG_DATA_HOME and XDG_CONFIG_HOME, so the first checks see the defaults
// under home.
TEST(KnownFolders, XdgVariablesWinWhenAbsolute) {
  test::TempHome tmp;
  const fs::path home = tmp.home();
  EXPECT_EQ(home_dir(), home);
  EXPECT_EQ(data_home(), home / ".local/share");
  EXPECT_EQ(config_home(), home / ".config");
  EXPECT_EQ(applications_dir(), home / ".local/share/applications");

  tmp.env.set("XDG_DATA_HOME", "/x/data");
  tmp.env.set("XDG_CONFIG_HOME", "/x/config");
  EXPECT_EQ(data_home(), fs::path("/x/data"));
  EXPECT_EQ(config_home(), fs::path("/x/config"));
  EXPECT_EQ(applications_dir(), fs::path("/x/data/applications"));

  // Relative values are not valid base directories.
  tmp.env.set("XDG_DATA_HOME", "x/data");
  // An empty value falls back just as a relative one does.
  tmp.env.set("XDG_CONFIG_HOME", "");
  EXPECT_EQ(data_home(), home / ".local/share");
  EXPECT_EQ(config_home(), home / ".config");
}

TEST(KnownFolders, DesktopFromUserDirs) {
  test::TempHome tmp;
  const fs::path dirs = tmp.home() / ".config/user-dirs.dirs";
  // Each case rewrites the same file and expects the result. An empty file, an unquoted value, or
  // "$HOMEX" (where HOME is not followed by a slash or the end of the value) all give
  // home/Desktop. Escaped quotes come out as plain quotes.
  const std::pair<std::string, fs::path> cases[] = {
      {"", tmp.home() / "Desktop"},
      {"XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n", tmp.home() / "Schreibtisch"},
      {"# comment\nXDG_DOWNLOAD_DIR=\"$HOME/dl\"\n  XDG_DESKTOP_DIR=\"/srv/desk top\"\n", "/srv/desk top"},
      {"XDG_DESKTOP_DIR=\"$HOME/with \\\"quote\\\"\"\n", tmp.home() / "with \"quote\""},
      {"XDG_DESKTOP_DIR=\"$HOME\"\n", tmp.home()},
      {"XDG_DESKTOP_DIR=relative\n", tmp.home() / "Desktop"},
      {"XDG_DESKTOP_DIR=\"$HOMEX/a\"\n", tmp.home() / "Desktop"},
  };
  for (const auto& [text, expected] : cases) {
    write_text(dirs, text);
    EXPECT_EQ(desktop_dir(), expected) << text;
  }
}

TEST(KnownFolders, RuntimeDirFallsBackToAPrivateFolder) {
  test::TempHome tmp;
  tmp.env.set("XDG_RUNTIME_DIR", "/run/user/4242");
  EXPECT_EQ(runtime_dir(), fs::path("/run/user/4242"));

  tmp.env.unset("XDG_RUNTIME_DIR");
  // With TMPDIR pointing at root, the fallback runtime folder must be made directly inside root,
  // which the parent check confirms.
  tmp.env.set("TMPDIR", tmp.root().string());
  EXPECT_EQ(temp_dir(), tmp.root());
  const fs::path dir = runtime_dir();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.parent_path(), tmp.root());
  struct stat st {};
  // lstat does not follow a link, so the mode read is the folder's own; 0700 means only the owner
  // has any access.
  ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A second call finds and reuses the folder rather than making another.
  EXPECT_EQ(runtime_dir(), dir);

  // A name taken by a link (someone else's trap) is not used.
  fs::remove(dir);
  fs::create_directory_symlink(tmp.root(), dir);
  EXPECT_TRUE(runtime_dir().empty());
}

TEST(KnownFolders, CurrentExecutableIsThisTest) {
  // The test binary is expected to be built under the name platform_tests.
  EXPECT_EQ(current_exe().filename(), "platform_tests");
  EXPECT_TRUE(current_exe().is_absolute());
}

}  // namespace
}  // namespace mv::platform
