#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "mv/platform/desktop_entry.h"
#include "mv/platform/fs.h"
#include "mv/platform/keystore.h"
#include "syscall_stand_ins.h"
#include "temp_env.h"

namespace mv::platform {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::write_text;

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(OsErrorText, SystemMessageThenCode) {
  EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(std::make_error_code(std::errc::permission_denied)), "Permission denied (os error 13)");
}

TEST(TemporaryWrite, ContentArrivesWholeAndTheFolderMustExist) {
  test::TempHome tmp;
  const fs::path f = tmp.root() / "f";
  const std::string big(3 << 20, 'x');
  ASSERT_FALSE(write_through_temp(f, big));
  EXPECT_EQ(read_text(f), big);
  ASSERT_FALSE(write_through_temp(f, "y"));
  EXPECT_EQ(read_text(f), "y");
  EXPECT_EQ(write_through_temp(tmp.root() / "no" / "f", "y"), std::errc::no_such_file_or_directory);
  EXPECT_FALSE(fs::exists(tmp.root() / "no"));
  EXPECT_EQ(names_in(tmp.root()), (std::vector<std::string>{"f", "home"}));
}

TEST(Files, ReplaceAndRead) {
  test::TempHome tmp;
  write_text(tmp.root() / "a", "new");
  write_text(tmp.root() / "b", "old");
  ASSERT_FALSE(replace_file(tmp.root() / "a", tmp.root() / "b"));
  EXPECT_FALSE(fs::exists(tmp.root() / "a"));

  std::string out;
  ASSERT_FALSE(read_file(tmp.root() / "b", out));
  EXPECT_EQ(out, "new");
  EXPECT_EQ(read_file(tmp.root() / "b", out, 2), std::errc::file_too_large);
  EXPECT_EQ(read_file(tmp.root() / "none", out), std::errc::no_such_file_or_directory);
  EXPECT_EQ(read_file(tmp.root(), out), std::errc::is_a_directory);
}

TEST(Files, LastWriteTimeInNanoseconds) {
  test::TempHome tmp;
  const fs::path f = tmp.root() / "f";
  write_text(f, "x");
  const auto when = std::chrono::file_clock::from_sys(
      std::chrono::sys_seconds{std::chrono::seconds{1700000000}} + std::chrono::nanoseconds{123456789});
  fs::last_write_time(f, when);
  EXPECT_EQ(last_write_ns(f), 1700000000123456789ull);
}

TEST(Files, TemporaryNameReplacesTheExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"/d/settings.json", "/d/settings.tmp"}, {"/d/a.b.json", "/d/a.b.tmp"}, {"/d/noext", "/d/noext.tmp"},
      {"/d/.config", "/d/.config.tmp"},        {"/d/x.tmp", "/d/x.tmp.tmp"},  {"rel.desktop", "rel.tmp"},
  };
  for (const auto& [target, temp] : cases) EXPECT_EQ(temp_path_for(target), fs::path(temp)) << target;
}

// Two processes writing one target take turns over its one temporary name
// where the folder can be locked, and write through names of their own
// where it cannot: either way neither removes nor renames the other's file,
// every write succeeds, the target is always one writer's whole content,
// and no temporary file is left.
TEST(TemporaryWrite, WritersInTwoProcessesNeverShareAHalfWrittenFile) {
  for (const bool lock_fails : {false, true}) {
    SCOPED_TRACE(lock_fails ? "the folder cannot be locked" : "the folder is locked");
    test::TempHome tmp;
    const fs::path target = tmp.root() / "shared.json";
    test::flock_fails = lock_fails;
    auto write_many = [&](char c) {
      const std::string body(64 << 10, c);
      for (int i = 0; i < 150; ++i) {
        if (write_through_temp(target, body)) return false;
        const std::string now = read_text(target);
        if (now.size() != body.size() || now != std::string(now.size(), now[0])) return false;
      }
      return true;
    };
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(write_many('c') ? 0 : 1);
    const bool parent_ok = write_many('p');
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    test::flock_fails = false;
    EXPECT_TRUE(parent_ok);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string last = read_text(target);
    ASSERT_EQ(last.size(), 64u << 10);
    EXPECT_EQ(last, std::string(last.size(), last[0]));
    EXPECT_EQ(names_in(tmp.root()), (std::vector<std::string>{"home", "shared.json"}));
  }
}

// What is at the temporary name is a leftover of a cut write only when the
// folder lock says no other writer is at work: without the lock it may be
// another process's file in the making, and stays as it is.
TEST(TemporaryWrite, TheSharedTemporaryNameIsClearedOnlyUnderTheLock) {
  for (const bool lock_fails : {false, true}) {
    SCOPED_TRACE(lock_fails ? "the folder cannot be locked" : "the folder is locked");
    test::TempHome tmp;
    const fs::path target = tmp.root() / "settings.json";
    write_text(temp_path_for(target), "theirs");
    test::flock_fails = lock_fails;
    const std::error_code ec = write_through_temp(target, "mine");
    test::flock_fails = false;
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(read_text(target), "mine");
    if (lock_fails) {
      EXPECT_EQ(read_text(temp_path_for(target)), "theirs");
      EXPECT_EQ(names_in(tmp.root()), (std::vector<std::string>{"home", "settings.json", "settings.tmp"}));
    } else {
      EXPECT_EQ(names_in(tmp.root()), (std::vector<std::string>{"home", "settings.json"}));
    }
  }
}

// What writes of one target cut short by a kill left (its temporary name,
// and the names with a random tail of writes in a folder without locks)
// goes, each name as itself: at once where the folder lock says no writer
// is at work, and only when long untouched where the folder cannot be
// locked. Every other name stays, a folder at one of those names too.
TEST(TemporaryWrite, LeftoversOfCutWritesGoWhenNoWriterCanBeAtWork) {
  for (const bool lock_fails : {false, true}) {
    SCOPED_TRACE(lock_fails ? "the folder cannot be locked" : "the folder is locked");
    test::TempHome tmp;
    const fs::path dir = tmp.root() / "d";
    const fs::path target = dir / "settings.json";
    write_text(target, "kept");
    write_text(tmp.root() / "outside", "theirs");
    const std::vector<std::string> ours = {"settings.tmp", "settings.tmp.k3Xq9a", "settings.tmp.000000"};
    const std::vector<std::string> others = {"settings.tmp.k3Xq9", "settings.tmp.k3Xq9ab", "settings.tmp.k3-q9a",
                                             "Settings.tmp", "catalog.tmp", "settings.json.bad-20261213T081655Z",
                                             "settings.tmp.tmp", "notes.tmp"};
    for (const auto& name : ours) write_text(dir / name, "cut");
    for (const auto& name : others) write_text(dir / name, "other");
    fs::create_symlink(tmp.root() / "outside", dir / "settings.tmp.linkAB");
    fs::create_directory(dir / "settings.tmp.Folder");
    const auto long_ago = fs::file_time_type::clock::now() - std::chrono::hours(2);
    fs::last_write_time(dir / "settings.tmp.000000", long_ago);

    test::flock_fails = lock_fails;
    const std::error_code ec = remove_temp_leftovers(target);
    test::flock_fails = false;
    EXPECT_FALSE(ec) << ec.message();

    std::vector<std::string> left = others;
    left.insert(left.end(), {"settings.json", "settings.tmp.Folder"});
    // Without the lock a young one may be a write under way.
    if (lock_fails) left.insert(left.end(), {"settings.tmp", "settings.tmp.k3Xq9a", "settings.tmp.linkAB"});
    std::sort(left.begin(), left.end());
    EXPECT_EQ(names_in(dir), left);
    EXPECT_EQ(read_text(target), "kept");
    EXPECT_EQ(read_text(tmp.root() / "outside"), "theirs");
  }
  // No folder, nothing to do.
  test::TempHome tmp;
  EXPECT_FALSE(remove_temp_leftovers(tmp.root() / "none" / "settings.json"));
}

// Every replacing write flushes its folder once the new file has its name,
// so that the rename survives a power cut as well as the content does.
TEST(TemporaryWrite, EveryReplacingWriteFlushesItsFolderAfterTheRename) {
  test::TempHome tmp;
  const fs::path folder = tmp.root() / "w";
  fs::create_directories(folder);
  struct Case {
    const char* writer;
    fs::path target;
    std::string before;  // the target's content before the write
    std::function<std::error_code()> write;
  };
  DesktopEntry entry;
  entry.name = "Game";
  entry.exec = {"/opt/game", "--fast"};
  const Case cases[] = {
      {"write_through_temp", folder / "plain.json", "old",
       [&] { return write_through_temp(folder / "plain.json", "new"); }},
      {"desktop entry", folder / "game.desktop", "old",
       [&] { return write_desktop_entry(folder / "game.desktop", entry); }},
      {"key store", folder / "keystore.json", R"({"keys": {}})",
       [&] { return KeyStore(folder / "keystore.json").set("Software\\Game", "Version", StoreValue("1.0")); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.writer);
    write_text(c.target, c.before);
    // What the target held each time the folder was flushed.
    std::vector<std::string> at_folder_flush;
    test::on_fsync = [&](int fd) {
      struct stat st {};
      if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) at_folder_flush.push_back(read_text(c.target));
    };
    const std::error_code ec = c.write();
    test::on_fsync = nullptr;
    ASSERT_FALSE(ec) << ec.message();
    const std::string now = read_text(c.target);
    EXPECT_NE(now, c.before);
    EXPECT_EQ(at_folder_flush, std::vector<std::string>{now});
  }
}

// Each way of opening, on each kind of name: only a regular file is ever
// opened, and a link is reported as a link whatever it leads to.
TEST(OpenNoFollow, OpensRegularFilesOnlyAndNeverFollowsALink) {
  test::TempHome tmp;
  const fs::path r = tmp.root();
  write_text(r / "file", "data");
  fs::create_symlink(r / "file", r / "link");
  fs::create_symlink(r / "absent", r / "dangling");
  fs::create_directory(r / "folder");
  ASSERT_EQ(::mkfifo((r / "fifo").c_str(), 0600), 0);  // opening it must not wait for a writer
  const std::error_code ok;
  const auto link = std::make_error_code(std::errc::too_many_symbolic_link_levels);
  struct Case {
    const char* name;
    OpenAs how;
    std::error_code want;
  };
  const Case cases[] = {
      {"file", OpenAs::read, ok},
      {"file", OpenAs::append, ok},
      {"file", OpenAs::create_new, std::make_error_code(std::errc::file_exists)},
      {"link", OpenAs::read, link},
      {"link", OpenAs::append, link},
      {"dangling", OpenAs::append, link},
      // A new file is never made where a name is, a link included.
      {"link", OpenAs::create_new, std::make_error_code(std::errc::file_exists)},
      {"dangling", OpenAs::create_new, std::make_error_code(std::errc::file_exists)},
      {"folder", OpenAs::read, std::make_error_code(std::errc::is_a_directory)},
      {"fifo", OpenAs::read, std::make_error_code(std::errc::invalid_argument)},
      {"none", OpenAs::read, std::make_error_code(std::errc::no_such_file_or_directory)},
  };
  for (const auto& k : cases) {
    OpenFile f;
    EXPECT_EQ(open_no_follow(r / k.name, k.how, f), k.want) << k.name << " " << static_cast<int>(k.how);
    EXPECT_EQ(f.is_open(), !k.want) << k.name;
  }
  // Nothing was written or made through a link.
  EXPECT_EQ(read_text(r / "file"), "data");
  EXPECT_FALSE(fs::exists(r / "absent"));
}

TEST(OpenNoFollow, ReadsAppendsAndCreates) {
  test::TempHome tmp;
  const fs::path f = tmp.root() / "f";
  {
    OpenFile out;
    ASSERT_FALSE(open_no_follow(f, OpenAs::create_new, out));
    ASSERT_FALSE(out.write_all("ab", 2));
    ASSERT_FALSE(out.close());
  }
  {
    OpenFile out;
    ASSERT_FALSE(open_no_follow(f, OpenAs::append, out));
    ASSERT_FALSE(out.write_all("cd", 2));
  }
  OpenFile in;
  ASSERT_FALSE(open_no_follow(f, OpenAs::read, in));
  char buf[8];
  std::size_t got = 0;
  ASSERT_FALSE(in.read(buf, sizeof buf, got));
  EXPECT_EQ(std::string(buf, got), "abcd");
  ASSERT_FALSE(in.read(buf, sizeof buf, got));
  EXPECT_EQ(got, 0u);
}

// A descriptor the caller opened itself: a failed write is reported with
// the system's reason, never taken as done.
TEST(WriteAll, AFailedWriteIsReported) {
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  EXPECT_EQ(write_all(full, "x", 1), std::errc::no_space_on_device);
  ::close(full);
}

}  // namespace
}  // namespace mv::platform
