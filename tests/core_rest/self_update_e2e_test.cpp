// A copy of a built program updates itself from a build published with
// mvpublish and served by mvserve, and is restarted by the new build, which
// then removes the old file.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "mv/platform/process.h"
#include "test_support.h"

extern char** environ;

namespace mv::test {
namespace {

using namespace std::chrono_literals;

// mvserve on a free loopback port, its stdout in a file; stopped at the end
// (and by itself after a minute at most).
class MvServe {
 public:
  MvServe(const fs::path& root, const fs::path& out, std::vector<std::string> faults) {
    std::vector<std::string> args = {(bin_dir() / "mvserve").string(), "--root", root.string(), "--port", "0",
                                     "--max-seconds", "60"};
    args.insert(args.end(), faults.begin(), faults.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&fa);
    for (int i = 0; pid_ && i < 500; ++i) {
      const auto text = read_file(out);
      if (text.find('\n') != std::string::npos) {
        base_ = "http://127.0.0.1:" + text.substr(0, text.find('\n'));
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
  }
  ~MvServe() {
    if (!pid_) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  const std::string& base() const { return base_; }

 private:
  pid_t pid_ = 0;
  std::string base_;
};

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
    // The new build: the same program with bytes appended, so it still runs.
    new_bytes = old_bytes + "\nbuild 0.3.6\n";
    write_file(dir / "build" / "launcher", new_bytes);
    platform::Process publish;
    ASSERT_FALSE(platform::start_process(bin_dir() / "mvpublish",
                                         {"launcher", "--out", (dir / "tree").string(), "--file",
                                          (dir / "build" / "launcher").string(), "--version", "0.3.6"},
                                         {}, publish));
    ASSERT_EQ(publish.wait(), 0);
  }

  // Runs the copy against the server; returns its exit code.
  std::optional<int> run_copy(const std::string& base) {
    ScopedEnv server_env("MVLR_SERVER", base);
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
  fs::path exe;
  fs::path log = dir / "probe.log";
  std::string old_bytes, new_bytes;
};

TEST_F(SelfUpdateEndToEnd, ReplacedRestartedAndOldFileGone) {
  MvServe server(dir / "tree", dir / "serve.out", {});
  ASSERT_FALSE(server.base().empty());
  ASSERT_EQ(run_copy(server.base()), 0);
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
  EXPECT_EQ(names_in(dir / "app"), std::vector<std::string>{"launcher-copy"});
}

TEST_F(SelfUpdateEndToEnd, WrongBytesFromTheServerSwapNothing) {
  MvServe server(dir / "tree", dir / "serve.out", {"--fault-match", "/blobs/", "--corrupt"});
  ASSERT_FALSE(server.base().empty());
  ASSERT_EQ(run_copy(server.base()), 1);
  const auto lines = log_lines(1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0]["download"]["err"].get<std::string>().starts_with("launcher update failed: ")) << lines[0];
  EXPECT_EQ(lines[0]["apply"]["err"], "no update downloaded");
  EXPECT_EQ(read_file(exe), old_bytes);
  EXPECT_EQ(names_in(dir / "app"), std::vector<std::string>{"launcher-copy"});
}

}  // namespace
}  // namespace mv::test
