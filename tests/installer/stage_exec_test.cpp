// How the first stage starts the window program: from memory, and from a
// private temporary file when the kernel refuses to run code from memory.
// The system calls are stand-ins that record what they were given; the
// real kernel setting is covered by the setup window test.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "stage_exec.h"

namespace fs = std::filesystem;
using namespace mv::setup;
using ::testing::HasSubstr;

namespace {

constexpr unsigned kMfdExec = 0x0010U;

// What the stand-ins saw; reset by each test.
struct Seen {
  std::vector<unsigned> memfd_flags;
  int memfd_errno = 0;        // 0: a real in-memory file is made
  bool memfd_full = false;     // the "in-memory file" takes no bytes (/dev/full)
  bool know_exec_mark = true;  // false: an old kernel, EINVAL for the mark
  int memory_exec_errno = EACCES;
  struct Exec {
    bool from_memory;
    std::string bytes;
    nlink_t links;
    mode_t mode;
    bool cloexec;
  };
  std::vector<Exec> execs;
} seen;

int fake_memfd(const char* name, unsigned flags) {
  seen.memfd_flags.push_back(flags);
  if (seen.memfd_errno) return errno = seen.memfd_errno, -1;
  if (seen.memfd_full) return ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  if ((flags & kMfdExec) && !seen.know_exec_mark) return errno = EINVAL, -1;
  return ::memfd_create(name, MFD_CLOEXEC);
}

// Never replaces the test process: notes what would have run and fails.
int fake_fexecve(int fd, char* const*, char* const*) {
  struct stat st {};
  ::fstat(fd, &st);
  std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
  (void)!::pread(fd, bytes.data(), bytes.size(), 0);
  char target[256] = {};
  (void)!::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
  const bool memory = std::string_view(target).rfind("/memfd:", 0) == 0;
  seen.execs.push_back({memory, bytes, st.st_nlink, st.st_mode & 07777,
                        (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0});
  errno = memory ? seen.memory_exec_errno : ENOEXEC;
  return -1;
}

class StageExec : public ::testing::Test {
 protected:
  fs::path root;
  const std::string image = std::string("\x7f" "ELF pretend program", 20) + std::string(100000, 'x');
  char arg0[8] = "setup";
  char* argv[2] = {arg0, nullptr};
  char* envp[1] = {nullptr};

  void SetUp() override {
    seen = {};
    std::string tmpl = (fs::temp_directory_path() / "mv-stage-XXXXXX").string();
    ASSERT_TRUE(::mkdtemp(tmpl.data()));
    root = tmpl;
  }
  void TearDown() override { fs::remove_all(root); }

  std::string start(const std::vector<std::string>& roots) {
    return start_program_image({fake_memfd, fake_fexecve}, reinterpret_cast<const unsigned char*>(image.data()),
                               image.size(), argv, envp, roots);
  }
};

TEST_F(StageExec, TheInMemoryFileIsMarkedExecutableWhereTheKernelKnowsTheMark) {
  struct Case {
    bool know_exec_mark;
    std::vector<unsigned> flags;
  };
  const Case cases[] = {
      {true, {MFD_CLOEXEC | kMfdExec}},
      {false, {MFD_CLOEXEC | kMfdExec, MFD_CLOEXEC}},  // an older kernel: made without it
  };
  for (const auto& k : cases) {
    seen = {};
    seen.know_exec_mark = k.know_exec_mark;
    const int fd = create_program_in_memory({fake_memfd, fake_fexecve}, "x");
    EXPECT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(seen.memfd_flags, k.flags);
  }
}

TEST_F(StageExec, RefusedFromMemoryItRunsAPrivateCopyThatIsAlreadyGone) {
  struct Case {
    const char* name;
    int memfd_errno;  // the in-memory file refused outright, or only its running
  };
  for (const Case& k : {Case{"exec refused", 0}, Case{"memfd refused", EACCES}}) {
    seen = {};
    seen.memfd_errno = k.memfd_errno;
    const std::string why = start({(root / "missing").string(), root.string()});
    ASSERT_EQ(seen.execs.size(), k.memfd_errno ? 1u : 2u) << k.name;
    const auto& disk = seen.execs.back();
    EXPECT_FALSE(disk.from_memory) << k.name;
    EXPECT_EQ(disk.bytes, image) << k.name;
    EXPECT_EQ(disk.links, 0u) << k.name;  // removed before it runs
    EXPECT_EQ(disk.mode, 0700u) << k.name;
    EXPECT_TRUE(disk.cloexec) << k.name;
    if (!k.memfd_errno) {
      EXPECT_EQ(seen.execs.front().bytes, image);
    }
    // Nothing left behind, and every attempt is in the message.
    EXPECT_TRUE(fs::is_empty(root)) << k.name;
    EXPECT_THAT(why, HasSubstr(k.memfd_errno ? "memfd_create: Permission denied" : "fexecve: Permission denied"));
    EXPECT_THAT(why, HasSubstr((root / "missing").string() + ": No such file or directory"));
    EXPECT_THAT(why, HasSubstr("fexecve from " + root.string() + ": Exec format error"));
  }
}

TEST_F(StageExec, AFailedWriteIsNamedWithItsReasonAndTheDiskCopyRuns) {
  seen.memfd_full = true;
  const std::string why = start({root.string()});
  EXPECT_THAT(why, HasSubstr("write: No space left on device (os error 28)"));
  ASSERT_EQ(seen.execs.size(), 1u);
  EXPECT_FALSE(seen.execs[0].from_memory);
  EXPECT_EQ(seen.execs[0].bytes, image);
}

TEST(StageTempRoots, TmpdirFirstThenTheSystemFolders) {
  const char* old = std::getenv("TMPDIR");
  const std::string saved = old ? old : "";
  struct Case {
    const char* tmpdir;
    std::vector<std::string> roots;
  };
  const Case cases[] = {
      {"/home/p/tmp", {"/home/p/tmp", "/tmp", "/var/tmp"}},
      {"/tmp", {"/tmp", "/var/tmp"}},
      {"relative", {"/tmp", "/var/tmp"}},
      {nullptr, {"/tmp", "/var/tmp"}},
  };
  for (const auto& k : cases) {
    if (k.tmpdir)
      ::setenv("TMPDIR", k.tmpdir, 1);
    else
      ::unsetenv("TMPDIR");
    EXPECT_EQ(stage_temp_roots(), k.roots) << (k.tmpdir ? k.tmpdir : "(unset)");
  }
  if (old)
    ::setenv("TMPDIR", saved.c_str(), 1);
  else
    ::unsetenv("TMPDIR");
}

}  // namespace
