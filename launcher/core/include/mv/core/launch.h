#pragma once
// Starting an installed game and watching it until it ends (launch_game in
// commands.h is the command).
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace mv {

// The player's launch options as separate arguments: split at spaces and
// tabs outside double quotes; a double quote toggles quoting and is
// dropped; no escape character; empty tokens are never produced.
std::vector<std::string> split_launch_args(std::string_view text);

// The game's executable: `exe` (either separator) inside the game folder
// `path`, or `exe` itself when it is absolute.
std::filesystem::path game_exe_path(const std::string& path, const std::string& exe);

}  // namespace mv
