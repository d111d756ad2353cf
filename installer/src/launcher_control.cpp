/*
 * Ends running launchers before their files are replaced. It works through the LauncherProcesses
 * interface held in SetupEnv; the system version finds processes by executable name and signals
 * them. The sleeper comes from SetupEnv too.
 */
#include "launcher_control.h"

#include <chrono>

#include "mv/platform/launcher_processes.h"
#include <csignal>

namespace mv::setup {
namespace {

class SystemLauncherProcesses final : public LauncherProcesses {
 public:
  bool running() override { return !platform::find_launcher_processes(kLauncherExe).empty(); }
  void stop_all(bool force) override {
    // SIGTERM asks, SIGKILL forces.
    platform::signal_processes(platform::find_launcher_processes(kLauncherExe), force ? SIGKILL : SIGTERM);
  }
};

constexpr int kPolls = 40;
// Polls after the polite request before the launcher is ended by force.
constexpr int kForceAfterPolls = 10;

}  // namespace

LauncherProcesses& system_launcher_processes() {
  static SystemLauncherProcesses processes;
  return processes;
}

bool launcher_running(const SetupEnv& env) { return env.processes->running(); }

Status stop_launcher(const SetupEnv& env) {
  using namespace std::chrono_literals;
  // With no launcher running it returns without any wait.
  if (!env.processes->running()) return {};
  env.processes->stop_all(false);
  for (int poll = 0; poll < kPolls; ++poll) {
    if (!env.processes->running()) {
      // A short extra wait after the last launcher is gone, before returning.
      env.sleeper->sleep_for(300ms);
      return {};
    }
    // At poll 10, about 1.5 s in, the force signal is sent once. Polling goes on for up to 40
    // polls (about 6 s) before the error.
    if (poll == kForceAfterPolls) env.processes->stop_all(true);
    env.sleeper->sleep_for(150ms);
  }
  return err(std::string(kStillRunningText));
}

}  // namespace mv::setup
