#pragma once
// The launcher's command line and the pieces of start-up that need no
// window, kept apart so they can be tested on their own.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace mv::shell {

struct CommandLine {
  // The argument after the first "--after-update", when there is one.
  std::optional<std::string> after_update;
  // Some argument (the program path included) is exactly "--minimised".
  bool start_minimised = false;
};

CommandLine read_command_line(const std::vector<std::string>& args);

// True when `old_exe` names this executable's own leftover from a
// self-update: "<exe>.old" or "<exe>.old-<digits>" in the executable's own
// folder. Nothing else is ever deleted by "--after-update".
bool is_own_leftover(const std::filesystem::path& exe, const std::filesystem::path& old_exe);

// Where the game-folder picker opens: `start` when it is a folder, else its
// nearest parent that is one. Empty for an empty or relative `start`.
std::filesystem::path picker_start_folder(const std::filesystem::path& start);

}  // namespace mv::shell
