#pragma once
// What the setup commands share: names of the installed files, the
// program's one piece of shared state (Mode), and the environment the
// commands run in (the window program provides it; tests build their own).
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mv/base/json.h"
#include "mv/platform/clock.h"

namespace mv::setup {

inline constexpr std::string_view kVersion = "0.3.5";
inline constexpr std::string_view kProductName = "Morvanta Launcher";
inline constexpr std::string_view kSetupTitle = "Morvanta Launcher Setup";
// Executable names carry no suffix on Linux.
inline constexpr std::string_view kLauncherExe = "MorvantaLauncher";
inline constexpr std::string_view kUninstallerName = "uninstall";
inline constexpr std::string_view kTempExeSuffix = ".setup-new";
inline constexpr std::string_view kProgressEvent = "setup-progress";

inline constexpr std::string_view kStillRunningText =
    "Morvanta Launcher is still running. Quit it from the tray icon and try again.";
inline constexpr std::string_view kBusyText =
    "Setup is already working. Wait until it has finished.";

// The launcher program carried inside the setup program.
struct LauncherImage {
  const unsigned char* data = nullptr;
  std::size_t size = 0;
};

// Which of the running processes are launchers, and how to end them.
class LauncherProcesses {
 public:
  virtual ~LauncherProcesses() = default;
  virtual bool running() = 0;
  // force=false asks politely (SIGTERM), force=true ends at once (SIGKILL).
  virtual void stop_all(bool force) = 0;
};
LauncherProcesses& system_launcher_processes();

// The program's shared state.
struct Mode {
  bool uninstall = false;  // fixed at start-up

  // (uninstaller file, install folder) to remove when the program ends.
  std::mutex pending_mutex;
  std::optional<std::pair<std::filesystem::path, std::filesystem::path>> pending_self_delete;
  // Then these folders, when empty (those the install made).
  std::vector<std::filesystem::path> pending_empty_folders;

  // An install or uninstall is running. Lives with the process, so a page
  // reload cannot start a second one beside it.
  std::atomic<bool> busy{false};
};

struct SetupEnv {
  // Send an event to the page; failures are ignored.
  std::function<void(std::string_view event, const Json& payload)> emit;
  // End the program through its event loop.
  std::function<void(int code)> exit_app;
  // Run a task on a worker thread.
  std::function<void(std::function<void()>)> spawn_task;
  // Blocking folder chooser: initial folder (empty: none) and title; the
  // chosen folder or nullopt.
  std::function<std::optional<std::string>(const std::filesystem::path& start, const std::string& title)>
      choose_folder;
  // Start the installed launcher (detached, in `folder`); failures ignored.
  std::function<void(const std::filesystem::path& exe, const std::filesystem::path& folder)> start_launcher;

  LauncherImage image;
  // The launcher's icon (PNG) for its menu entries; may be empty.
  LauncherImage icon;
  // The running program; empty means the process's own executable.
  std::filesystem::path self_exe;
  // Where its bytes are read for the uninstaller copy; empty: /proc/self/exe
  // (or self_exe when that is set).
  std::filesystem::path self_read_from;
  platform::Clock* clock = &platform::system_clock();
  platform::Sleeper* sleeper = &platform::system_sleeper();
  LauncherProcesses* processes = &system_launcher_processes();
  // Called after each file or folder a game removal deleted (tests use it
  // to cut an uninstall short at a known point).
  std::function<void()> after_game_file_removed;
};

// Whether the path's metadata can be read (links followed).
bool metadata_readable(const std::filesystem::path& p);

// The running program's path, or the OS error text.
std::optional<std::filesystem::path> self_exe_path(const SetupEnv& env, std::string* error = nullptr);

}  // namespace mv::setup
