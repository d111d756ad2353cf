#pragma once
// Folders the install had to make (the install folder's parents, the menu,
// desktop and autostart folders when missing). They are noted in the
// installed-apps entry, so that uninstall takes them away again once they
// are empty and HOME is left as it was before the install.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace mv::setup {

inline constexpr std::string_view kCreatedFoldersValue = "CreatedFolders";

// `folder` and those of its parents that do not exist, deepest first.
std::vector<std::filesystem::path> missing_folders(const std::filesystem::path& folder);

// The noted list: absolute folders, one a line. `add` joins `more` to a
// noted text without repeating a folder.
std::vector<std::filesystem::path> parse_created_folders(std::string_view text);
std::string add_created_folders(std::string_view text, const std::vector<std::filesystem::path>& more);

// Removes each folder that is empty, deepest first; the rest stay.
void remove_empty_folders(std::vector<std::filesystem::path> folders);

}  // namespace mv::setup
