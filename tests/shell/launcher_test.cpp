// MorvantaLauncher as a process: hand-over to a running copy, starting
// hidden, no tray host, a killed copy's leftovers, and finishing a
// self-update. Each launcher gets a private home and runtime folder, and
// its page is read through the opt-in automation socket.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "../webhost/display.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

fs::path bin_dir() {
  const char* b = std::getenv("MV_BIN_DIR");
  return b ? fs::path(b) : fs::read_symlink("/proc/self/exe").parent_path();
}

// Runs page script through a launcher's automation socket; nullopt when
// the socket does not answer.
std::optional<std::string> page(const fs::path& socket, const std::string& script) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  (void)!::send(fd, script.data(), script.size(), MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  std::string answer;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  if (answer.rfind("ok ", 0) != 0) return std::nullopt;
  answer.erase(0, 3);
  if (!answer.empty() && answer.back() == '\n') answer.pop_back();
  return answer;
}

class Launcher {
 public:
  Launcher(const fs::path& home, const fs::path& exe, std::vector<std::string> args, std::string socket_name,
           std::vector<std::string> extra_env = {})
      : socket_(home / "run" / socket_name) {
    std::vector<std::string> env = {
        "HOME=" + home.string(),
        "XDG_DATA_HOME=" + (home / "data").string(),
        "XDG_CONFIG_HOME=" + (home / "config").string(),
        "XDG_CACHE_HOME=" + (home / "cache").string(),
        "XDG_RUNTIME_DIR=" + (home / "run").string(),
        "DISPLAY=" + std::string(std::getenv("DISPLAY")),
        "MVLR_SERVER=http://127.0.0.1:9",
        "MVLR_AUTOMATION_SOCKET=" + socket_.string(),
        "ASAN_OPTIONS=detect_leaks=0",
        "PATH=/usr/bin:/bin",
    };
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    std::vector<std::string> argv = {exe.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv, cenv;
    for (auto& a : argv) cargv.push_back(a.data());
    for (auto& e : env) cenv.push_back(e.data());
    cargv.push_back(nullptr);
    cenv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, (home / (socket_name + ".log")).c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    EXPECT_EQ(::posix_spawn(&pid_, cargv[0], &actions, nullptr, cargv.data(), cenv.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Launcher() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  std::optional<std::string> run(const std::string& script) const { return page(socket_, script); }

  // Waits until the page has booted far enough to hold the bridge.
  bool wait_ready(std::chrono::seconds limit = 60s) const {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      if (run("return document.readyState === 'complete' && !!window.mvHost") == "true") return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  // The page's view of its window: "visible" or "hidden".
  std::optional<std::string> visibility() const { return run("return document.visibilityState"); }

  bool wait_visibility(const std::string& want, std::chrono::seconds limit = 10s) const {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      if (visibility() == "\"" + want + "\"") return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  // Exit status, or nullopt when still running after `limit`.
  std::optional<int> wait_exit(std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    do {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(10ms);
    } while (Clock::now() < end);
    return std::nullopt;
  }

  std::optional<int> quit() {
    run("mvHost.invoke('quit'); return null");
    return wait_exit(20s);
  }

  void kill9() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    exited_ = true;
  }


 private:
  fs::path socket_;
  pid_t pid_ = -1;
  bool exited_ = false;
};

class LauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mv::testing::ensure_display();
    home = fs::temp_directory_path() / ("mv-shell-" + std::to_string(::getpid()));
    fs::remove_all(home);
    fs::create_directories(home / "run");
    fs::permissions(home / "run", fs::perms::owner_all, fs::perm_options::replace);
    exe = bin_dir() / "MorvantaLauncher";
    ASSERT_TRUE(fs::exists(exe)) << exe;
  }
  void TearDown() override {
    // The web engine's helper processes outlive the launcher by a moment and
    // may still write their caches into the home folder.
    for (int attempt = 0;; ++attempt) {
      std::error_code ec;
      fs::remove_all(home, ec);
      if (!ec || attempt == 50) {
        EXPECT_FALSE(ec) << ec.message();
        return;
      }
      std::this_thread::sleep_for(100ms);
    }
  }

  fs::path home, exe;
};

TEST_F(LauncherTest, SecondStartShowsTheHiddenFirstAndEndsQuickly) {
  Launcher first(home, exe, {"--minimised"}, "first.sock");
  ASSERT_TRUE(first.wait_ready());
  EXPECT_TRUE(first.wait_visibility("hidden"));

  // The second copy's own switches do not matter, "--minimised" included.
  Launcher second(home, exe, {"--minimised"}, "second.sock");
  // How fast the hand-over is, is measured in bench/shell; here it only has
  // to end by itself.
  EXPECT_EQ(second.wait_exit(90s), 0);
  EXPECT_FALSE(fs::exists(home / "run" / "second.sock"));  // it never built a window
  EXPECT_TRUE(first.wait_visibility("visible"));

  EXPECT_EQ(first.quit(), 0);
}

TEST_F(LauncherTest, StartsWithoutAnyTrayHost) {
  // No session bus at all, or one that does not exist: the window still
  // comes up and the launcher answers.
  for (std::string bus : {"", "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus"}) {
    SCOPED_TRACE(bus);
    std::vector<std::string> env;
    if (!bus.empty()) env.push_back(bus);
    Launcher l(home, exe, {}, "tray.sock", env);
    ASSERT_TRUE(l.wait_ready());
    EXPECT_TRUE(l.wait_visibility("visible"));
    EXPECT_EQ(l.run("return await mvHost.invoke('get_info').then(i => i.version)"), "\"0.3.5\"");
    EXPECT_EQ(l.quit(), 0);
  }
}

TEST_F(LauncherTest, KilledCopyDoesNotBlockTheNextStart) {
  {
    Launcher killed(home, exe, {}, "killed.sock");
    ASSERT_TRUE(killed.wait_ready());
    killed.kill9();
  }
  ASSERT_TRUE(fs::exists(home / "run" / "com.morvanta.launcher.sock"));  // left behind
  Launcher next(home, exe, {}, "next.sock");
  ASSERT_TRUE(next.wait_ready());
  EXPECT_TRUE(next.wait_visibility("visible"));
  // And it is the copy later starts hand over to.
  Launcher third(home, exe, {}, "third.sock");
  EXPECT_EQ(third.wait_exit(15s), 0);
  EXPECT_EQ(next.quit(), 0);
}

TEST_F(LauncherTest, WindowCloseAndHideToTrayKeepTheProcess) {
  Launcher l(home, exe, {}, "close.sock");
  ASSERT_TRUE(l.wait_ready());
  // The page's window close and the hide_to_tray command hide the window;
  // the page may not hide it directly.
  EXPECT_EQ(l.run("return await mvHost.window.hide().then(() => 'hidden', e => e)"),
            "\"host.hide is not allowed for this window\"");
  EXPECT_EQ(l.run("await mvHost.window.close(); return 1"), "1");
  EXPECT_TRUE(l.wait_visibility("hidden"));
  EXPECT_FALSE(l.wait_exit(500ms).has_value());
  Launcher again(home, exe, {}, "again.sock");
  EXPECT_EQ(again.wait_exit(15s), 0);
  EXPECT_TRUE(l.wait_visibility("visible"));
  EXPECT_EQ(l.run("return await mvHost.invoke('hide_to_tray')"), "null");
  EXPECT_TRUE(l.wait_visibility("hidden"));
  EXPECT_EQ(l.quit(), 0);
}

TEST_F(LauncherTest, AfterUpdateDeletesOnlyItsOwnLeftoverAndWaitsForTheOldCopy) {
  // A copy of the program in a folder of its own, as an installed launcher.
  const fs::path app = home / "app";
  fs::create_directories(app);
  const fs::path installed = app / "MorvantaLauncher";
  fs::copy_file(exe, installed);
  const fs::path own = app / "MorvantaLauncher.old-1734000000";
  const fs::path pending = app / "MorvantaLauncher.new";
  const fs::path other = app / "notes.txt";
  const fs::path outside = home / "MorvantaLauncher.old";
  for (const auto& f : {own, pending, other, outside}) std::ofstream(f) << "x";

  // The running copy lives in another folder, so its own start-up clean-up
  // never looks at the installed one's.
  const fs::path first = home / "first" / "MorvantaLauncher";
  fs::create_directories(first.parent_path());
  fs::copy_file(exe, first);
  Launcher old_copy(home, first, {}, "old.sock");
  ASSERT_TRUE(old_copy.wait_ready());

  // Starts that hand over clean nothing up: the new file may be the
  // running copy's update.
  Launcher bogus(home, installed, {"--after-update", other.string()}, "bogus.sock");
  EXPECT_EQ(bogus.wait_exit(15s), 0);  // not a restart: hands over as usual
  EXPECT_TRUE(fs::exists(other));
  Launcher outsider(home, installed, {"--after-update", outside.string()}, "outsider.sock");
  EXPECT_EQ(outsider.wait_exit(15s), 0);
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::exists(own));
  EXPECT_TRUE(fs::exists(pending));

  // The restarted copy waits for the old one instead of handing over, and
  // meanwhile deletes the old file it was named.
  Launcher restarted(home, installed, {"--after-update", own.string()}, "new.sock");
  EXPECT_FALSE(restarted.wait_exit(1500ms).has_value());  // waiting for the lock
  EXPECT_FALSE(fs::exists(own));
  EXPECT_TRUE(fs::exists(pending));
  EXPECT_EQ(old_copy.quit(), 0);
  ASSERT_TRUE(restarted.wait_ready());
  EXPECT_TRUE(restarted.wait_visibility("visible"));
  EXPECT_EQ(restarted.quit(), 0);
}

}  // namespace
