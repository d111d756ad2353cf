// The shell-link writer: exact bytes for a known target, and what the
// liblnk tools read back from them.
#include <cstdio>
#include <sys/wait.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lnk.h"

using namespace mv::setup;
using ::testing::HasSubstr;

namespace {

// Each byte becomes two lowercase hex digits, so the result can be compared as text against
// kGolden; buf holds the two digits plus the terminating null that snprintf writes.
std::string hex(const std::vector<std::uint8_t>& b) {
  std::string out;
  char buf[3];
  for (auto c : b) {
    std::snprintf(buf, sizeof buf, "%02x", c);
    out += buf;
  }
  return out;
}

// Runs lnkinfo on the bytes; its report, or "" when the tool is missing.
std::string lnkinfo(const std::vector<std::uint8_t>& bytes) {
  // Only this fixed path is looked for; a tool installed elsewhere counts as missing, and
  // ReadBackByLnkinfo then skips.
  if (!std::filesystem::exists("/usr/bin/lnkinfo")) return "";
  // The process id in the name keeps test programs running at the same time from writing over each
  // other's file.
  auto file = std::filesystem::temp_directory_path() / ("mv-lnk-" + std::to_string(::getpid()) + ".lnk");
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::string out;
  int fds[2];
  // A failed pipe also returns "", which the caller treats the same as a missing tool.
  if (::pipe(fds) != 0) return "";
  const pid_t pid = ::fork();
  // In the child, stdout and stderr both go into the pipe, so lnkinfo's own error lines such as
  // "Unable to" reach the report; _exit(127) ends the child without running the test's destructors
  // if execl fails.
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::dup2(fds[1], 2);
    ::close(fds[0]);
    ::execl("/usr/bin/lnkinfo", "lnkinfo", file.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  // The parent must have closed its copy of the write end first, or read would never see end of
  // file and this loop would block after the child exits.
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  ::waitpid(pid, nullptr, 0);
  std::filesystem::remove(file);
  return out;
}

// The complete expected output of build_lnk for the GoldenBytes input, written as hex(); any
// change to the writer's layout or strings makes GoldenBytes fail.
const char* const kGolden =
      "4c0000000114020000000000c000000000000046dd000000800000000000000000000000000000000000000000000000"
      "00000000005256000000000001000000000000000000000000000000870014001f50e04fd020ea3a6910a2d808002b30"
      "309d19002f443a5c00000000000000000000000000000000000000140031000000000000000000100041707073000020"
      "003100000000000000000010004d6f7276616e7461204c61756e636865720024003200005256000000000020004d6f72"
      "76616e74614c61756e636865722e65786500000000270049006e007300740061006c006c002c00200075007000640061"
      "0074006500200061006e006400200070006c006100790020004d006f007200760061006e00740061002000670061006d"
      "006500730016002e002f004d006f007200760061006e00740061004c00610075006e0063006800650072002e00650078"
      "006500190044003a005c0041007000700073005c004d006f007200760061006e007400610020004c00610075006e0063"
      "006800650072002e0044003a005c0041007000700073005c004d006f007200760061006e007400610020004c00610075"
      "006e0063006800650072005c004d006f007200760061006e00740061004c00610075006e0063006800650072002e0065"
      "007800650000000000";

}  // namespace

TEST(Lnk, GoldenBytes) {
  // The third field, 5657088, is the size that must come back at offset 0x34.
  auto r = build_lnk({"D:\\Apps\\Morvanta Launcher\\MorvantaLauncher.exe", "MorvantaLauncher.exe", 5657088});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(hex(*r), kGolden);
  // Header fields at their fixed offsets: flags 0xDD, FILE_ATTRIBUTE_NORMAL,
  // the size, SW_SHOWNORMAL.
  const auto& b = *r;
  // Reads a little-endian 32-bit value; the top byte is widened to uint32_t before shifting by 24
  // so that a byte of 0x80 or more does not overflow a signed int.
  auto u32 = [&](std::size_t at) { return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t(b[at + 3]) << 24; };
  EXPECT_EQ(u32(0), 0x4Cu);
  EXPECT_EQ(u32(0x14), 0xDDu);
  EXPECT_EQ(u32(0x18), 0x80u);
  EXPECT_EQ(u32(0x34), 5657088u);
  // Zero here is the icon index field of the shell-link header.
  EXPECT_EQ(u32(0x38), 0u);
  EXPECT_EQ(u32(0x3C), 1u);
}

// The second case uses forward slashes, a lowercase drive and UTF-8 text: the working directory
// keeps the form it was given, while the volume name is uppercased to "E:\"; a target directly
// under the drive root has 3 items instead of 5.
TEST(Lnk, ReadBackByLnkinfo) {
  struct Case {
    std::string target, name;
    std::vector<std::string> expect;
  };
  const Case cases[] = {
      {"D:\\Apps\\Morvanta Launcher\\MorvantaLauncher.exe", "MorvantaLauncher.exe",
       {"Description\t\t\t: Install, update and play Morvanta games", "Relative path\t\t\t: ./MorvantaLauncher.exe",
        "Working directory\t\t: D:\\Apps\\Morvanta Launcher",
        "Icon location\t\t\t: D:\\Apps\\Morvanta Launcher\\MorvantaLauncher.exe", "Number of items\t\t: 5",
        "Volume name\t\t: D:\\", "Name\t\t\t: Morvanta Launcher", "0x32 (File entry: File)"}},
      {"e:/Spiele/\xC3\x9C" "ber Spiel/M.exe", "M.exe",
       {"Working directory\t\t: e:/Spiele/\xC3\x9C" "ber Spiel", "Volume name\t\t: E:\\",
        "Name\t\t\t: \xC3\x9C" "ber Spiel", "Relative path\t\t\t: ./M.exe"}},
      {"C:\\M.exe", "M.exe", {"Working directory\t\t: C:\\", "Number of items\t\t: 3"}},
  };
  for (const auto& k : cases) {
    auto r = build_lnk({k.target, k.name, 10});
    ASSERT_TRUE(r.ok()) << r.error();
    const auto report = lnkinfo(*r);
    // GTEST_SKIP ends the whole test, so without lnkinfo no case is checked, not just the current
    // one.
    if (report.empty()) GTEST_SKIP() << "lnkinfo is not installed";
    EXPECT_THAT(report, ::testing::Not(HasSubstr("Unable to")));
    for (const auto& line : k.expect) EXPECT_THAT(report, HasSubstr(line)) << k.target;
  }
}

// Relative, UNC, drive-relative ("C:x.exe"), POSIX and empty targets all get the same no-drive
// message; a bare root and a byte that is not valid UTF-8 each get their own. Every message quotes
// the target exactly as given.
TEST(Lnk, TargetsWithoutADriveAreClearErrors) {
  struct Case {
    std::string target, error;
  };
  const Case cases[] = {
      {"Apps\\x.exe", "The shortcut target \"Apps\\x.exe\" has no drive letter."},
      {"\\\\server\\share\\x.exe", "The shortcut target \"\\\\server\\share\\x.exe\" has no drive letter."},
      {"C:x.exe", "The shortcut target \"C:x.exe\" has no drive letter."},
      {"/home/p/x", "The shortcut target \"/home/p/x\" has no drive letter."},
      {"", "The shortcut target \"\" has no drive letter."},
      {"C:\\", "The shortcut target \"C:\\\" names no file."},
      {"C:\\bad\xFF\\x.exe", "The shortcut target \"C:\\bad\xFF\\x.exe\" is not valid text."},
  };
  for (const auto& k : cases) {
    auto r = build_lnk({k.target, "x.exe", 1});
    ASSERT_FALSE(r.ok()) << k.target;
    EXPECT_EQ(r.error(), k.error);
  }
}
