// The real MorvantaLauncherSetup in a private HOME under a private X
// display: the first stage starts the window program, the page talks to
// the commands through the host bridge, and the program ends with 0.
#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <utility>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "files.h"

#include "../webhost/display.h"
#include "../webhost/session_bus.h"
#include "mv/base/json.h"
#include "temp_home.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using mv::Json;

using mv::setup::testing::slurp;

namespace {

fs::path bin_dir() { return std::getenv("MV_BIN_DIR") ? std::getenv("MV_BIN_DIR") : "."; }

// Every wait below is for an event (an answer, an exit) with a limit
// generous enough for a sanitizer build on two busy cores.
constexpr auto kStartLimit = 240s;
constexpr auto kScriptLimit = 420s;  // an install writes and flushes ~200 MiB
constexpr auto kExitLimit = 120s;

// Runs page script through the automation socket; nullopt when nothing
// listens there or no answer came within the limit (the connection is
// closed then, so the page's late answer goes nowhere).
std::optional<std::string> run_script(const fs::path& socket_path, const std::string& body,
                                      std::chrono::seconds limit = kScriptLimit) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_path.c_str());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  (void)!::send(fd, body.data(), body.size(), MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  std::string out;
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
      ::close(fd);
      return std::nullopt;
    }
    char buf[4096];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// A started process; one still running when this goes (a wait that gave
// up, a failed assertion) is killed and reaped.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  Child(Child&& o) noexcept : pid_(std::exchange(o.pid_, -1)) {}
  Child& operator=(Child&&) = delete;
  ~Child() { stop(); }

  // The exit status; a process still running at the limit is killed.
  std::optional<int> wait_exit(std::chrono::seconds limit) {
    for (auto until = std::chrono::steady_clock::now() + limit; pid_ > 0 && std::chrono::steady_clock::now() < until;) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(50ms);
    }
    stop();
    return std::nullopt;
  }

 private:
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  pid_t pid_;
};

struct Running {
  Child child;
  fs::path socket;
  std::optional<int> wait_exit() { return child.wait_exit(kExitLimit); }
};

Running start_setup(const fs::path& program, const fs::path& socket, const std::vector<std::string>& extra) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("MV_SETUP_AUTOMATION_SOCKET", socket.c_str(), 1);
    ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    const std::string log = socket.string() + ".log";
    const int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (err >= 0) ::dup2(err, 2);
    // A PID namespace of its own: the setup program ends every launcher of
    // this user it can see, and other launchers may be running on this machine.
    std::vector<char*> argv{const_cast<char*>("unshare"), const_cast<char*>("--pid"), const_cast<char*>("--fork"),
                            const_cast<char*>("--mount-proc"), const_cast<char*>("--kill-child"),
                            const_cast<char*>(program.c_str())};
    for (auto& e : extra) argv.push_back(const_cast<char*>(e.c_str()));
    argv.push_back(nullptr);
    ::execvp("unshare", argv.data());
    ::_exit(127);
  }
  return Running{Child(pid), socket};
}

// Waits until the page answers `script` with "ok ..."; the answer.
std::optional<std::string> wait_for_page(const fs::path& socket, const std::string& script) {
  for (auto until = std::chrono::steady_clock::now() + kStartLimit; std::chrono::steady_clock::now() < until;) {
    auto out = run_script(socket, script);
    if (out && out->rfind("ok ", 0) == 0) return out->substr(3);
    // Nothing listens yet: try again shortly.
    std::this_thread::sleep_for(100ms);
  }
  return std::nullopt;
}

std::optional<Json> wait_for_state(const Running& r) {
  auto out = wait_for_page(r.socket, "return await window.mvHost.invoke('get_state', {});");
  if (!out) return std::nullopt;
  return Json::parse(*out);
}

// Every path under HOME, without the runtime folder's contents (on a real
// system /run/user/<uid>, not in HOME) and the graphics driver's shader
// cache (shared by every program that draws with OpenGL).
std::set<std::string> home_paths(const mv::setup::testing::TempHome& home) {
  auto paths = home.snapshot();
  std::erase_if(paths, [](const std::string& p) {
    return (p.rfind("run/", 0) == 0 && p != "run/") || p.rfind(".cache/mesa_shader_cache/", 0) == 0;
  });
  return paths;
}

bool can_use_pid_namespace() { return ::geteuid() == 0 && ::system("unshare --pid --fork --mount-proc true") == 0; }

}  // namespace

TEST(SetupWindow, InstallsThroughThePageAndUninstallsAsTheUninstaller) {
  const fs::path setup = bin_dir() / "MorvantaLauncherSetup";
  if (!fs::exists(setup)) GTEST_SKIP() << "MorvantaLauncherSetup is not built";
  if (!can_use_pid_namespace()) GTEST_SKIP() << "needs a PID namespace of its own (unshare as root)";
  mv::testing::ensure_display();
  // As on a desktop: with a session bus, which both programs inherit.
  ASSERT_TRUE(mv::testing::use_own_session_bus()) << "dbus-daemon did not start";
  mv::setup::testing::TempHome home;
  const fs::path dir = home.data() / "Programs" / "Morvanta Launcher";
  // A desktop folder the install has to make must not stay behind.
  fs::remove_all(home.home() / "Desktop");
  fs::create_directories(home.home() / ".cache");
  const auto before = home_paths(home);

  auto r = start_setup(setup, home.outside() / "page.sock", {});
  auto state = wait_for_state(r);
  ASSERT_TRUE(state) << "the page never answered: " << slurp(r.socket.string() + ".log");
  EXPECT_EQ((*state)["mode"], "install");
  EXPECT_EQ((*state)["size"], fs::file_size(bin_dir() / "MorvantaLauncher"));
  EXPECT_EQ((*state)["installed"], nullptr);

  const Json opts = {{"dir", dir.string()}, {"games_root", ""}, {"desktop", true}, {"autostart", false}};
  auto out = run_script(r.socket, "const seen = []; await window.mvHost.listen('setup-progress', e => seen.push(e.payload ?? e));"
                                  "await window.mvHost.invoke('install', {opts: " + Json(opts).dump() + "});"
                                  "return seen.length;");
  ASSERT_TRUE(out);
  ASSERT_EQ(out->rfind("ok ", 0), 0u) << *out;
  EXPECT_GE(std::stoi(out->substr(3)), 8) << "progress events seen by the page";
  EXPECT_TRUE(slurp(dir / "MorvantaLauncher") == slurp(bin_dir() / "MorvantaLauncher"));
  EXPECT_TRUE(slurp(dir / "uninstall") == slurp(setup));  // the whole setup program, not its window stage
  EXPECT_TRUE(fs::exists(home.home() / "Desktop" / "com.morvanta.launcher.desktop"));

  run_script(r.socket, "await window.mvHost.invoke('finish', {launch: false}); return 1;");
  EXPECT_EQ(r.wait_exit(), 0) << slurp(r.socket.string() + ".log");

  // The installed launcher runs once, so that its web engine stores what it
  // stores.
  {
    const fs::path sock = home.outside() / "launcher.sock";
    const pid_t launcher_pid = ::fork();
    if (launcher_pid == 0) {
      ::setenv("MVLR_AUTOMATION_SOCKET", sock.c_str(), 1);
      ::setenv("MVLR_SERVER", "http://127.0.0.1:9", 1);
      ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
      const int err = ::open((sock.string() + ".log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (err >= 0) ::dup2(err, 2);
      ::execl((dir / "MorvantaLauncher").c_str(), "MorvantaLauncher", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    Child launcher(launcher_pid);
    EXPECT_TRUE(wait_for_page(sock, "return document.readyState === 'complete' && !!window.mvHost"))
        << slurp(sock.string() + ".log");
    // Ended as the session ends it: with the automation socket on, the
    // launcher leaves its loop on SIGTERM and removes what it made.
    ::kill(launcher_pid, SIGTERM);
    EXPECT_EQ(launcher.wait_exit(kExitLimit), 128 + SIGTERM) << slurp(sock.string() + ".log");
  }

  // Started under the uninstaller's name: uninstall mode, and it removes itself at exit.
  auto u = start_setup(dir / "uninstall", home.outside() / "page2.sock", {});
  state = wait_for_state(u);
  ASSERT_TRUE(state) << "the page never answered: " << slurp(u.socket.string() + ".log");
  EXPECT_EQ((*state)["mode"], "uninstall");
  EXPECT_EQ((*state)["installed"]["dir"], dir.string());
  out = run_script(u.socket, "await window.mvHost.invoke('uninstall', {opts: {remove_settings: true, remove_games: true}});"
                             "return 1;");
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "ok 1");
  EXPECT_TRUE(fs::exists(dir / "uninstall"));
  run_script(u.socket, "await window.mvHost.invoke('finish', {launch: false}); return 1;");
  EXPECT_EQ(u.wait_exit(), 0) << slurp(u.socket.string() + ".log");
  EXPECT_FALSE(fs::exists(dir));
  // HOME as it was: no web engine folders named after either program, no
  // empty folders the install made.
  EXPECT_EQ(home_paths(home), before);
}

// Where the kernel refuses to run code from memory (vm.memfd_noexec, set
// in a PID namespace of its own), the window program still starts: without
// a display it gets as far as saying so. Nothing stays in the temporary folder.
TEST(SetupWindow, StartsWhereRunningFromMemoryIsRefused) {
  const fs::path setup = bin_dir() / "MorvantaLauncherSetup";
  if (!fs::exists(setup)) GTEST_SKIP() << "MorvantaLauncherSetup is not built";
  if (!can_use_pid_namespace()) GTEST_SKIP() << "needs a PID namespace of its own (unshare as root)";
  if (::system("unshare --pid --fork sh -c 'echo 2 > /proc/sys/vm/memfd_noexec' 2>/dev/null") != 0)
    GTEST_SKIP() << "vm.memfd_noexec cannot be set here";
  mv::setup::testing::TempHome home;
  for (const char* level : {"0", "1", "2"}) {
    const fs::path log = home.outside() / (std::string("stage-") + level + ".log");
    const std::string command = "timeout 300 unshare --pid --fork sh -c 'echo " + std::string(level) +
                                " > /proc/sys/vm/memfd_noexec && exec env -u DISPLAY -u WAYLAND_DISPLAY "
                                "ASAN_OPTIONS=detect_leaks=0 \"$0\"' '" + setup.string() + "' 2> '" + log.string() + "'";
    const int status = ::system(command.c_str());
    const std::string said = slurp(log);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << level << ": " << said;
    EXPECT_THAT(said, ::testing::HasSubstr("cannot open the display")) << level;
    EXPECT_THAT(said, ::testing::Not(::testing::HasSubstr("fexecve"))) << level;
    EXPECT_TRUE(fs::is_empty(home.home() / "tmp")) << level;
  }
}
