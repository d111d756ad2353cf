// The real MorvantaLauncherSetup in a private HOME under a private X
// display: the first stage starts the window program, the page talks to
// the commands through the host bridge, and the program ends with 0.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "files.h"

#include "../webhost/display.h"
#include "mv/core/json.h"
#include "temp_home.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using mv::Json;

using mv::setup::testing::slurp;

namespace {

fs::path bin_dir() { return std::getenv("MV_BIN_DIR") ? std::getenv("MV_BIN_DIR") : "."; }

std::optional<std::string> run_script(const fs::path& socket_path, const std::string& body) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_path.c_str());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  (void)!::write(fd, body.data(), body.size());
  ::shutdown(fd, SHUT_WR);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

struct Running {
  pid_t pid = -1;
  fs::path socket;
};

Running start_setup(const fs::path& program, const fs::path& socket, const std::vector<std::string>& extra) {
  Running r{-1, socket};
  r.pid = ::fork();
  if (r.pid == 0) {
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
  return r;
}

// Waits for the page to answer get_state; its answer.
std::optional<Json> wait_for_state(const Running& r) {
  for (int i = 0; i < 300; ++i) {
    auto out = run_script(r.socket, "return await window.mvHost.invoke('get_state', {});");
    if (out && out->rfind("ok ", 0) == 0) return Json::parse(out->substr(3));
    std::this_thread::sleep_for(100ms);
  }
  return std::nullopt;
}

std::optional<int> wait_exit(pid_t pid, std::chrono::seconds limit) {
  for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(50ms);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return std::nullopt;
}

}  // namespace

TEST(SetupWindow, InstallsThroughThePageAndUninstallsAsTheUninstaller) {
  const fs::path setup = bin_dir() / "MorvantaLauncherSetup";
  if (!fs::exists(setup)) GTEST_SKIP() << "MorvantaLauncherSetup is not built";
  if (::geteuid() != 0 || ::system("unshare --pid --fork --mount-proc true") != 0)
    GTEST_SKIP() << "needs a PID namespace of its own (unshare as root)";
  mv::testing::ensure_display();
  mv::setup::testing::TempHome home;
  const fs::path dir = home.data() / "Programs" / "Morvanta Launcher";

  auto r = start_setup(setup, home.outside() / "page.sock", {});
  auto state = wait_for_state(r);
  ASSERT_TRUE(state) << "the page never answered: " << slurp(r.socket.string() + ".log");
  EXPECT_EQ((*state)["mode"], "install");
  EXPECT_EQ((*state)["size"], fs::file_size(bin_dir() / "MorvantaLauncher"));
  EXPECT_EQ((*state)["installed"], nullptr);

  const Json opts = {{"dir", dir.string()}, {"games_root", ""}, {"desktop", false}, {"autostart", false}};
  auto out = run_script(r.socket, "const seen = []; await window.mvHost.listen('setup-progress', e => seen.push(e.payload ?? e));"
                                  "await window.mvHost.invoke('install', {opts: " + Json(opts).dump() + "});"
                                  "return seen.length;");
  ASSERT_TRUE(out);
  ASSERT_EQ(out->rfind("ok ", 0), 0u) << *out;
  EXPECT_GE(std::stoi(out->substr(3)), 8) << "progress events seen by the page";
  EXPECT_EQ(slurp(dir / "MorvantaLauncher"), slurp(bin_dir() / "MorvantaLauncher"));
  EXPECT_EQ(slurp(dir / "uninstall"), slurp(setup));  // the whole setup program, not its window stage

  run_script(r.socket, "await window.mvHost.invoke('finish', {launch: false}); return 1;");
  EXPECT_EQ(wait_exit(r.pid, 30s), 0) << slurp(r.socket.string() + ".log");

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
  EXPECT_EQ(wait_exit(u.pid, 30s), 0) << slurp(u.socket.string() + ".log");
  EXPECT_FALSE(fs::exists(dir));
}
