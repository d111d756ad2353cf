// A copy of a built program updates itself from a local server and is
// restarted by the new build, which then removes the old file.
#include <gtest/gtest.h>

#include "mv/core/sha256.h"
#include "mv/platform/process.h"
#include "test_support.h"

namespace mv::test {
namespace {

using namespace std::chrono_literals;

class SelfUpdateEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir / "app");
    // Not named like the real launcher: tools that stop running launchers
    // by name must not stop this copy.
    exe = dir / "app" / "launcher-copy";
    old_bytes = read_file(bin_dir() / "update_probe");
    ASSERT_FALSE(old_bytes.empty());
    write_file(exe, old_bytes);
    fs::permissions(exe, fs::perms::owner_all);
    new_bytes = old_bytes + "\nbuild 0.3.6\n";
    server.set("/blobs/launcher", new_bytes);
  }

  void publish(const std::string& sha256) {
    server.set("/api/v1/launcher.json", Json{{"version", "0.3.6"},
                                             {"url", "/blobs/launcher"},
                                             {"sha256", sha256},
                                             {"size", new_bytes.size()}}
                                            .dump());
  }

  // Runs the copy; returns its exit code.
  std::optional<int> run_copy() {
    ScopedEnv server_env("MVLR_SERVER", server.base());
    ScopedEnv log_env("MV_PROBE_LOG", log.string());
    ScopedEnv data_env("XDG_DATA_HOME", (dir / "data").string());
    platform::Process p;
    if (platform::start_process(exe, {}, dir.path(), p)) return std::nullopt;
    return p.wait();
  }

  std::vector<Json> log_lines(std::size_t want) {
    std::vector<Json> lines;
    for (int i = 0; i < 1000; ++i) {
      lines.clear();
      std::istringstream in(read_file(log));
      for (std::string l; std::getline(in, l);) lines.push_back(Json::parse(l));
      if (lines.size() >= want) break;
      std::this_thread::sleep_for(10ms);
    }
    return lines;
  }

  TempDir dir;
  LocalServer server;
  fs::path exe;
  fs::path log = dir / "probe.log";
  std::string old_bytes, new_bytes;
};

TEST_F(SelfUpdateEndToEnd, ReplacedRestartedAndOldFileGone) {
  publish(sha256_hex(new_bytes));
  ASSERT_EQ(run_copy(), 0);
  const auto lines = log_lines(2);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["check"]["ok"]["available"], true) << lines[0];
  EXPECT_EQ(lines[0]["download"], (Json{{"ok", nullptr}}));
  EXPECT_EQ(lines[0]["apply"], (Json{{"ok", nullptr}}));
  EXPECT_EQ(lines[0]["exit_requested"], 0);
  EXPECT_EQ(lines[1]["after_update"], exe.string() + ".old");
  EXPECT_EQ(lines[1]["old_gone"], true);
  EXPECT_EQ(lines[1]["exe"], exe.string());

  EXPECT_EQ(read_file(exe), new_bytes);
  for (const char* suffix : {".old", ".new", ".new.mvpart"}) {
    fs::path p = exe;
    p += suffix;
    EXPECT_FALSE(fs::exists(p)) << p;
  }
}

TEST_F(SelfUpdateEndToEnd, DigestMismatchSwapsNothing) {
  publish(sha256_hex("another build"));
  ASSERT_EQ(run_copy(), 1);
  const auto lines = log_lines(1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0]["download"]["err"].get<std::string>().starts_with("launcher update failed: ")) << lines[0];
  EXPECT_EQ(lines[0]["apply"]["err"], "no update downloaded");
  EXPECT_EQ(read_file(exe), old_bytes);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir / "app")) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"launcher-copy"});
}

}  // namespace
}  // namespace mv::test
