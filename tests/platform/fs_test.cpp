#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "mv/platform/fs.h"
#include "temp_env.h"

namespace mv::platform {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::write_text;

TEST(OsErrorText, SystemMessageThenCode) {
  EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(std::make_error_code(std::errc::permission_denied)), "Permission denied (os error 13)");
}

TEST(Files, NewFileIsWrittenWholeAndNeverOverwrites) {
  test::TempHome tmp;
  const fs::path f = tmp.root() / "f";
  const std::string big(3 << 20, 'x');
  ASSERT_FALSE(write_new_file_synced(f, big));
  EXPECT_EQ(read_text(f), big);
  EXPECT_EQ(write_new_file_synced(f, "y"), std::errc::file_exists);
  EXPECT_EQ(read_text(f), big);
  EXPECT_EQ(write_new_file_synced(tmp.root() / "no" / "f", "y"), std::errc::no_such_file_or_directory);
}

TEST(Files, ReplaceAndRead) {
  test::TempHome tmp;
  write_text(tmp.root() / "a", "new");
  write_text(tmp.root() / "b", "old");
  ASSERT_FALSE(replace_file(tmp.root() / "a", tmp.root() / "b"));
  EXPECT_FALSE(fs::exists(tmp.root() / "a"));
  EXPECT_FALSE(sync_folder(tmp.root()));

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

// Two processes writing one target through its one temporary name take
// turns: neither removes nor renames the other's file, and the target is
// always one writer's whole content.
TEST(Files, WritersInTwoProcessesTakeTurnsOverOneTemporaryFile) {
  test::TempHome tmp;
  const fs::path target = tmp.root() / "shared.json";
  auto write_many = [&](char c) {
    const std::string body(64 << 10, c);
    for (int i = 0; i < 150; ++i)
      if (write_through_temp(target, body)) return false;
    return true;
  };
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(write_many('c') ? 0 : 1);
  const bool parent_ok = write_many('p');
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(parent_ok);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const std::string last = read_text(target);
  ASSERT_EQ(last.size(), 64u << 10);
  EXPECT_EQ(last, std::string(last.size(), last[0]));
  EXPECT_FALSE(fs::exists(temp_path_for(target)));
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
