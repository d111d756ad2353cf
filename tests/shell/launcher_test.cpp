// MorvantaLauncher as a process: hand-over to a running copy, starting
// hidden, no tray host, a killed copy's leftovers, and finishing a
// self-update. Each launcher gets a private home and runtime folder, and
// its page is read through the opt-in automation socket.
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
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
#include <functional>
#include <thread>

#include "../webhost/display.h"
#include "desktop.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
// Generous for a sanitizer build on two busy cores, or a machine loaded
// far beyond its cores (a start then takes minutes): a limit only matters
// when something hangs.
constexpr auto kLimit = 300s;
// What the launcher says once the desktop's tray has taken its icon.
constexpr const char* kTrayShown = "tray icon shown; closing the window hides it";

fs::path bin_dir() {
  const char* b = std::getenv("MV_BIN_DIR");
  return b ? fs::path(b) : fs::read_symlink("/proc/self/exe").parent_path();
}

// Runs page script through a launcher's automation socket; nullopt when
// the socket does not answer. A script that outlasts the wait answers a
// closed connection.
std::optional<std::string> page(const fs::path& socket, const std::string& script) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  timeval tv{static_cast<time_t>(std::chrono::seconds(kLimit).count()), 0};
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

// Waits until `holds` is true of `folder`, checked whenever something in
// it changes (told by the file system, not polled).
bool wait_in_folder(const fs::path& folder, const std::function<bool()>& holds, std::chrono::milliseconds limit) {
  const int fd = ::inotify_init1(IN_CLOEXEC);
  const int watch = ::inotify_add_watch(fd, folder.c_str(), IN_CREATE | IN_DELETE | IN_MODIFY | IN_MOVED_FROM);
  const auto end = Clock::now() + limit;
  bool held = false;
  while (watch >= 0 && !(held = holds()) && Clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (::poll(&p, 1, static_cast<int>(std::max<long long>(1, left.count()))) > 0) {
      char buf[4096];
      (void)!::read(fd, buf, sizeof buf);
    }
  }
  ::close(fd);
  return held;
}

class Launcher {
 public:
  Launcher(const fs::path& home, const fs::path& exe, std::vector<std::string> args, std::string socket_name,
           std::vector<std::string> extra_env = {})
      : socket_(home / "run" / socket_name), log_(home / (socket_name + ".log")) {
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
    // An extra entry replaces the one of the same name.
    for (const auto& e : extra_env) {
      const std::string name = e.substr(0, e.find('=') + 1);
      std::erase_if(env, [&](const std::string& have) { return have.rfind(name, 0) == 0; });
      env.push_back(e);
    }
    std::vector<std::string> argv = {exe.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv, cenv;
    for (auto& a : argv) cargv.push_back(a.data());
    for (auto& e : env) cenv.push_back(e.data());
    cargv.push_back(nullptr);
    cenv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(),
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
  pid_t pid() const { return pid_; }
  void signal(int signo) const { ::kill(pid_, signo); }

  // Waits until the launcher's output holds `text`.
  bool wait_output(const std::string& text, std::chrono::milliseconds limit = kLimit) const {
    return wait_in_folder(
        log_.parent_path(), [&] { return log().find(text) != std::string::npos; }, limit);
  }

  // Waits until the page has loaded with its bridge. Only the socket's
  // appearance is polled; the page itself answers once loaded. Gives up
  // early when the launcher ends, with its output.
  ::testing::AssertionResult wait_ready(std::chrono::seconds limit = kLimit) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      if (run("if (document.readyState !== 'complete') await new Promise(r => addEventListener('load', r));"
              "return !!window.mvHost") == "true") {
        return ::testing::AssertionSuccess();
      }
      if (auto code = wait_exit(100ms)) {
        return ::testing::AssertionFailure() << "the launcher ended (" << *code << ") before its page was ready:\n"
                                             << log();
      }
    }
    return ::testing::AssertionFailure() << "page not ready in " << limit.count() << " s:\n" << log();
  }

  std::string log() const {
    std::ifstream in(log_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // The page's view of its window: "visible" or "hidden".
  std::optional<std::string> visibility() const { return run("return document.visibilityState"); }

  // Waits in the page for its visibility to become `want`.
  bool wait_visibility(const std::string& want) const {
    return run("if (document.visibilityState !== '" + want +
               "') await new Promise(r => document.addEventListener('visibilitychange', () => {"
               " if (document.visibilityState === '" + want + "') r(); }));"
               "return document.visibilityState") == "\"" + want + "\"";
  }

  // Exit status, or nullopt when still running after `limit`.
  std::optional<int> wait_exit(std::chrono::milliseconds limit) {
    if (exited_) return status_;
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      while (::poll(&p, 1, static_cast<int>(limit.count())) < 0 && errno == EINTR) {
      }
      ::close(pidfd);
    }
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return std::nullopt;
    exited_ = true;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return status_;
  }

  std::optional<int> quit() {
    run("mvHost.invoke('quit'); return null");
    return wait_exit(kLimit);
  }

  void kill9() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    exited_ = true;
  }


 private:
  fs::path socket_;
  fs::path log_;
  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = 0;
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

  // A copy of the program in a folder of its own (home/app), as an
  // installed launcher; its update leftovers go beside it.
  fs::path installed_copy() {
    fs::create_directories(home / "app");
    fs::copy_file(exe, home / "app" / "MorvantaLauncher");
    return home / "app" / "MorvantaLauncher";
  }

  // A session bus with a tray on it, for launchers started with the
  // returned environment.
  std::vector<std::string> desktop_with_tray() {
    bus.emplace();
    EXPECT_FALSE(bus->address().empty());
    tray.emplace(bus->address());
    EXPECT_TRUE(tray->owns_name());
    return {"DBUS_SESSION_BUS_ADDRESS=" + bus->address()};
  }

  fs::path home, exe;
  std::optional<mv::testing::SessionBus> bus;
  std::optional<mv::testing::TrayWatcher> tray;
};

// Windows that go as soon as they are mapped, some of them mapped iconic:
// the window manager stand-in then reads properties of, and unmaps,
// windows that are gone. It goes on managing the windows that stay.
TEST(WindowManagerStandIn, OutlivesWindowsDestroyedAsSoonAsTheyAreMapped) {
  mv::testing::ensure_display();
  mv::testing::IconifyingWindowManager wm;
  wm.manage(::getpid());
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  const Atom pid_atom = XInternAtom(d, "_NET_WM_PID", False);
  const unsigned long pid = static_cast<unsigned long>(::getpid());
  auto map = [&](const char* title, bool iconic) {
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
    XStoreName(d, w, title);
    XChangeProperty(d, w, pid_atom, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&pid),
                    1);
    XWMHints hints{};
    hints.flags = StateHint;
    hints.initial_state = iconic ? IconicState : NormalState;
    XSetWMHints(d, w, &hints);
    XMapWindow(d, w);
    return w;
  };
  for (int i = 0; i < 300; ++i) {
    XDestroyWindow(d, map("gone", i % 2 == 1));
    XFlush(d);
  }
  map("stays", true);
  XFlush(d);
  EXPECT_TRUE(wm.wait_mapped("stays", kLimit).has_value());
  EXPECT_TRUE(wm.wait_mapped_iconic(1, kLimit));
  XCloseDisplay(d);
}

TEST_F(LauncherTest, SecondStartShowsTheHiddenFirstAndEndsQuickly) {
  const auto desktop = desktop_with_tray();
  Launcher first(home, exe, {"--minimised"}, "first.sock", desktop);
  ASSERT_TRUE(first.wait_ready());
  EXPECT_TRUE(first.wait_visibility("hidden"));

  // The second copy's own switches do not matter, "--minimised" included.
  Launcher second(home, exe, {"--minimised"}, "second.sock");
  // How fast the hand-over is, is measured in bench/shell; here it only has
  // to end by itself.
  EXPECT_EQ(second.wait_exit(kLimit), 0);
  EXPECT_FALSE(fs::exists(home / "run" / "second.sock"));  // it never built a window
  EXPECT_TRUE(first.wait_visibility("visible"));

  EXPECT_EQ(first.quit(), 0);
}

TEST_F(LauncherTest, SecondStartWhileTheFirstIsStillStartingIsKept) {
  const auto desktop = desktop_with_tray();
  Launcher first(home, exe, {"--minimised"}, "first.sock", desktop);
  // The first copy holds the lock (its process id is in the lock file)
  // and is still loading its window.
  const fs::path lock = home / "run" / "com.morvanta.launcher.lock";
  ASSERT_TRUE(wait_in_folder(home / "run", [&] { return fs::exists(lock) && fs::file_size(lock) > 0; }, kLimit));
  Launcher second(home, exe, {}, "second.sock", desktop);
  EXPECT_EQ(second.wait_exit(kLimit), 0);
  EXPECT_EQ(second.log(), "");  // answered, not given up on
  ASSERT_TRUE(first.wait_ready());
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

TEST_F(LauncherTest, TrayMenuOpensTheWindowAndQuits) {
  const auto desktop = desktop_with_tray();
  Launcher l(home, exe, {}, "tray.sock", desktop);
  ASSERT_TRUE(l.wait_ready());
  const auto item = tray->wait_item(kLimit);
  ASSERT_TRUE(item) << l.log();
  ASSERT_TRUE(l.wait_output(kTrayShown)) << l.log();
  const auto menu = tray->menu(*item);
  ASSERT_EQ(menu.size(), 3u);
  EXPECT_EQ(menu[0].label, "Open Morvanta Launcher");
  EXPECT_EQ(menu[1].label, "-");
  EXPECT_EQ(menu[2].label, "Quit");
  // Closing the window hides it into the tray; Open brings it back.
  EXPECT_EQ(l.run("await mvHost.window.close(); return 1"), "1");
  EXPECT_TRUE(l.wait_visibility("hidden"));
  EXPECT_TRUE(tray->click(*item, menu[0].id));
  EXPECT_TRUE(l.wait_visibility("visible"));
  EXPECT_TRUE(tray->click(*item, menu[2].id));
  EXPECT_EQ(l.wait_exit(kLimit), 0);
}

TEST_F(LauncherTest, TrayGetsItsIconWhenTheIndicatorLibrarySeesTheTrayBeforeItsBus) {
  // The library then never registers that icon, and keeps it alive after
  // the launcher lets it go, holding the icon's place on the bus. The icon
  // made again still reaches the tray, with a menu that works.
  auto desktop = desktop_with_tray();
  desktop.push_back("LD_PRELOAD=" MV_LATE_INDICATOR_BUS);
  desktop.push_back("ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0");
  Launcher l(home, exe, {}, "late.sock", desktop);
  ASSERT_TRUE(l.wait_ready());
  ASSERT_TRUE(l.wait_output("the indicator library saw the tray before its bus")) << l.log();
  const auto item = tray->wait_item(kLimit);
  ASSERT_TRUE(item) << l.log();
  ASSERT_TRUE(l.wait_output(kTrayShown)) << l.log();
  const auto menu = tray->menu(*item);
  ASSERT_EQ(menu.size(), 3u) << l.log();
  EXPECT_EQ(menu[2].label, "Quit");
  EXPECT_TRUE(tray->click(*item, menu[2].id));
  EXPECT_EQ(l.wait_exit(kLimit), 0) << l.log();
}

TEST_F(LauncherTest, WithoutATrayTheWindowIsMinimisedInsteadOfHidden) {
  // The window manager stand-in iconifies, so the page sees it hidden
  // only when the launcher asked for a minimised window.
  const fs::path icon = home / "run" / "morvanta-launcher-tray.png";
  struct Case {
    const char* name;
    bool bus, watcher, takes_icon, icon_blocked, minimised;
    const char* why;
  } cases[] = {
      {"no session bus", false, false, false, false, false, "no tray icon (no session bus)"},
      {"a session bus with no tray on it", true, false, false, false, false, "no tray icon (the desktop shows no tray)"},
      {"the same, started minimised", true, false, false, false, true, "no tray icon (the desktop shows no tray)"},
      {"a tray, but the icon cannot be written", true, true, true, true, false,
       "no tray icon (cannot write the tray icon)"},
      {"a tray that never takes the icon, started minimised", true, true, false, false, true,
       "no tray icon (the tray did not take the icon)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<mv::testing::SessionBus> own_bus;
    std::optional<mv::testing::TrayWatcher> own_tray;
    std::vector<std::string> env;
    if (c.bus) {
      own_bus.emplace();
      env.push_back("DBUS_SESSION_BUS_ADDRESS=" + own_bus->address());
      if (c.watcher) own_tray.emplace(own_bus->address(), c.takes_icon);
    }
    if (c.icon_blocked) fs::create_directories(icon / "in-the-way");
    mv::testing::IconifyingWindowManager wm;
    std::vector<std::string> args;
    if (c.minimised) args.push_back("--minimised");
    // A log of its own per case.
    Launcher l(home, exe, args, "fallback-" + std::to_string(&c - cases) + ".sock", env);
    wm.manage(l.pid());
    ASSERT_TRUE(l.wait_ready());
    EXPECT_TRUE(l.wait_output(c.why)) << l.log();
    // Only the reason of this case.
    EXPECT_EQ(l.log().find("no tray icon ("), l.log().rfind("no tray icon (")) << l.log();
    if (c.minimised) {
      EXPECT_TRUE(wm.wait_mapped_iconic(1, kLimit));
    } else {
      EXPECT_EQ(l.run("await mvHost.window.close(); return 1"), "1");
      EXPECT_TRUE(wm.wait_requests(1, kLimit));
    }
    EXPECT_TRUE(l.wait_visibility("hidden"));
    EXPECT_FALSE(l.wait_exit(500ms).has_value());
    // A second start brings it back.
    Launcher again(home, exe, {}, "again.sock", env);
    EXPECT_EQ(again.wait_exit(kLimit), 0);
    EXPECT_TRUE(l.wait_visibility("visible"));
    EXPECT_EQ(l.quit(), 0);
    fs::remove_all(icon);
  }
}

TEST_F(LauncherTest, TrayFollowsTheDesktop) {
  // Started at log-in before the panel: no tray yet, so the window is
  // minimised.
  mv::testing::SessionBus session;
  ASSERT_FALSE(session.address().empty());
  const std::vector<std::string> env = {"DBUS_SESSION_BUS_ADDRESS=" + session.address()};
  mv::testing::IconifyingWindowManager wm;
  Launcher l(home, exe, {"--minimised"}, "follow.sock", env);
  wm.manage(l.pid());
  ASSERT_TRUE(l.wait_ready());
  ASSERT_TRUE(l.wait_output("no tray icon (the desktop shows no tray)")) << l.log();
  EXPECT_TRUE(wm.wait_mapped_iconic(1, kLimit));

  // The panel comes: the icon goes into its tray, and close hides the
  // window into it.
  std::optional<mv::testing::TrayWatcher> panel(std::in_place, session.address());
  ASSERT_TRUE(panel->owns_name());
  ASSERT_TRUE(panel->wait_item(kLimit)) << l.log();
  ASSERT_TRUE(l.wait_output(kTrayShown)) << l.log();
  Launcher again(home, exe, {}, "again.sock", env);
  EXPECT_EQ(again.wait_exit(kLimit), 0);
  EXPECT_TRUE(l.wait_visibility("visible"));
  EXPECT_EQ(l.run("await mvHost.window.close(); return 1"), "1");
  EXPECT_TRUE(l.wait_visibility("hidden"));

  // The panel goes and does not come back: the hidden window is given back
  // minimised (mapped iconic again, which a minimised window would not be),
  // and close minimises from then on.
  panel.reset();
  EXPECT_TRUE(l.wait_output("no tray icon (the desktop's tray went away)")) << l.log();
  EXPECT_TRUE(wm.wait_mapped_iconic(2, kLimit)) << l.log();
  Launcher third(home, exe, {}, "third.sock", env);
  EXPECT_EQ(third.wait_exit(kLimit), 0);
  EXPECT_TRUE(l.wait_visibility("visible"));
  EXPECT_EQ(l.run("await mvHost.window.close(); return 1"), "1");
  EXPECT_TRUE(wm.wait_requests(1, kLimit));
  EXPECT_EQ(l.quit(), 0);
}

// The main thread of `pid` is waiting in recv(): a later start waiting
// for the running copy's answer.
bool waits_for_answer(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  long nr = -1;
  return (in >> nr) && nr == SYS_recvfrom;
}

TEST_F(LauncherTest, LaterStartTakesOverFromACopyThatFailsToComeUp) {
  // The first copy takes the guard, then cannot open its display. It is
  // held right after taking the guard, while a later start hands over.
  const fs::path lock = home / "run" / "com.morvanta.launcher.lock";
  Launcher first(home, exe, {}, "first.sock", {"DISPLAY=:987654"});
  ASSERT_TRUE(wait_in_folder(home / "run", [&] { return fs::exists(lock) && fs::file_size(lock) > 0; }, kLimit));
  first.signal(SIGSTOP);
  Launcher later(home, exe, {}, "later.sock");
  const auto end = Clock::now() + kLimit;
  while (!waits_for_answer(later.pid()) && Clock::now() < end && !later.wait_exit(20ms)) {
  }
  first.signal(SIGCONT);
  EXPECT_NE(first.wait_exit(kLimit), 0);
  // Told nothing, the later start became the launcher.
  ASSERT_TRUE(later.wait_ready()) << first.log();
  EXPECT_TRUE(later.wait_visibility("visible"));
  EXPECT_EQ(later.quit(), 0);
}

TEST_F(LauncherTest, OnlyTheGuardHolderCleansUpUpdateLeftovers) {
  const fs::path installed = installed_copy();
  const fs::path app = installed.parent_path();
  const fs::path leftover = app / "MorvantaLauncher.old";
  std::ofstream(leftover) << "x";
  // Something in the way of the lock file: the launcher runs without the
  // guard, perhaps beside a running copy whose files these are.
  const fs::path lock = home / "run" / "com.morvanta.launcher.lock";
  fs::create_directories(lock);
  {
    Launcher unguarded(home, installed, {}, "unguarded.sock");
    ASSERT_TRUE(unguarded.wait_ready());
    EXPECT_TRUE(unguarded.wait_output("running without the single-instance guard")) << unguarded.log();
    EXPECT_EQ(unguarded.quit(), 0);
  }
  EXPECT_TRUE(fs::exists(leftover));
  // The copy that holds the guard cleans up.
  fs::remove(lock);
  Launcher guarded(home, installed, {}, "guarded.sock");
  EXPECT_TRUE(wait_in_folder(app, [&] { return !fs::exists(leftover); }, kLimit));
  ASSERT_TRUE(guarded.wait_ready());
  EXPECT_EQ(guarded.quit(), 0);
}

TEST_F(LauncherTest, FolderPickerHasItsTitleAndDoesNotBlockTheWindow) {
  mv::testing::IconifyingWindowManager wm;
  Launcher l(home, exe, {}, "picker.sock");
  wm.manage(l.pid());
  ASSERT_TRUE(l.wait_ready());
  fs::create_directories(home / "Games");
  // The page waits for the answer in the background.
  EXPECT_EQ(l.run("window.picked = mvHost.invoke('pick_folder', {start: '" + (home / "Games" / "not made yet").string() +
                  "'}).then(v => ({v}), e => ({e})); return 1"),
            "1");
  const auto dialog = wm.wait_mapped("Choose a folder for Morvanta games", kLimit);
  ASSERT_TRUE(dialog);
  EXPECT_FALSE(dialog->has_owner);
  // The launcher's page still answers while the picker is open.
  EXPECT_EQ(l.run("return 2"), "2");
  // A second request (another click on "Change") opens no second picker:
  // it is answered as cancelled, and the open one stays.
  EXPECT_EQ(l.run("return await Promise.race([mvHost.invoke('pick_folder', {start: ''}),"
                  " new Promise(r => setTimeout(() => r('still waiting'), 60000))])"),
            "null");
  EXPECT_EQ(wm.mapped_count("Choose a folder for Morvanta games"), 1);
  wm.close(dialog->window);
  EXPECT_EQ(l.run("return await window.picked"), "{\"v\":null}");
  EXPECT_EQ(l.quit(), 0);
}

TEST_F(LauncherTest, AutomationSocketLeavesOtherFilesAloneAndGoesAtEveryExit) {
  const fs::path path = home / "run" / "seam.sock";
  const fs::path target = home / "precious.txt";
  std::ofstream(target) << "keep";
  struct Case {
    const char* name;
    std::function<void()> make;
    fs::file_type type;
  } taken[] = {
      {"a file", [&] { std::ofstream(path) << "keep"; }, fs::file_type::regular},
      {"a link to a file", [&] { fs::create_symlink(target, path); }, fs::file_type::symlink},
      {"a folder", [&] { fs::create_directory(path); }, fs::file_type::directory},
  };
  for (const auto& c : taken) {
    SCOPED_TRACE(c.name);
    c.make();
    Launcher l(home, exe, {}, "seam.sock");
    EXPECT_TRUE(l.wait_output("is not a socket of this user")) << l.log();
    l.kill9();
    EXPECT_EQ(fs::symlink_status(path).type(), c.type);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(std::ifstream(target).rdbuf()), {}), "keep");
    fs::remove_all(path);
  }
  // Its own socket goes when the launcher quits and when it is told to end.
  for (int signo : {0, SIGTERM, SIGINT}) {
    SCOPED_TRACE(signo);
    Launcher l(home, exe, {}, "seam.sock");
    ASSERT_TRUE(l.wait_ready());
    if (signo == 0) {
      EXPECT_EQ(l.quit(), 0);
    } else {
      l.signal(signo);
      EXPECT_EQ(l.wait_exit(kLimit), 128 + signo);
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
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
  EXPECT_EQ(third.wait_exit(kLimit), 0);
  EXPECT_EQ(next.quit(), 0);
}

TEST_F(LauncherTest, WindowCloseAndHideToTrayKeepTheProcess) {
  const auto desktop = desktop_with_tray();
  Launcher l(home, exe, {}, "close.sock", desktop);
  ASSERT_TRUE(l.wait_ready());
  ASSERT_TRUE(l.wait_output(kTrayShown)) << l.log();
  // The page's window close and the hide_to_tray command hide the window;
  // the page may not hide it directly.
  EXPECT_EQ(l.run("return await mvHost.window.hide().then(() => 'hidden', e => e)"),
            "\"host.hide is not allowed for this window\"");
  EXPECT_EQ(l.run("await mvHost.window.close(); return 1"), "1");
  EXPECT_TRUE(l.wait_visibility("hidden"));
  EXPECT_FALSE(l.wait_exit(500ms).has_value());
  Launcher again(home, exe, {}, "again.sock", desktop);
  EXPECT_EQ(again.wait_exit(kLimit), 0);
  EXPECT_TRUE(l.wait_visibility("visible"));
  EXPECT_EQ(l.run("return await mvHost.invoke('hide_to_tray')"), "null");
  EXPECT_TRUE(l.wait_visibility("hidden"));
  EXPECT_EQ(l.quit(), 0);
}

TEST_F(LauncherTest, AfterUpdateDeletesOnlyItsOwnLeftoverAndWaitsForTheOldCopy) {
  const fs::path installed = installed_copy();
  const fs::path app = installed.parent_path();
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
  EXPECT_EQ(bogus.wait_exit(kLimit), 0);  // not a restart: hands over as usual
  EXPECT_TRUE(fs::exists(other));
  Launcher outsider(home, installed, {"--after-update", outside.string()}, "outsider.sock");
  EXPECT_EQ(outsider.wait_exit(kLimit), 0);
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::exists(own));
  EXPECT_TRUE(fs::exists(pending));

  // The restarted copy waits for the old one instead of handing over, and
  // meanwhile deletes the old file it was named.
  Launcher restarted(home, installed, {"--after-update", own.string()}, "new.sock");
  // Deleted before it waits for the lock.
  EXPECT_TRUE(wait_in_folder(app, [&] { return !fs::exists(own); }, kLimit));
  EXPECT_FALSE(restarted.wait_exit(1500ms).has_value());  // waiting for the lock
  EXPECT_TRUE(fs::exists(pending));
  EXPECT_EQ(old_copy.quit(), 0);
  ASSERT_TRUE(restarted.wait_ready());
  EXPECT_TRUE(restarted.wait_visibility("visible"));
  EXPECT_EQ(restarted.quit(), 0);
}

}  // namespace
