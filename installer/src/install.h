#pragma once
// Install, update and repair: one command that rewrites everything.
#include <filesystem>
#include <string>
#include <string_view>

#include "mv/base/expected.h"
#include "setup.h"

namespace mv::setup {

inline constexpr std::size_t kChunkSize = 262144;
inline constexpr std::string_view kFullPathText =
    "Choose a full install path, like /home/you/Apps/Morvanta Launcher.";
inline constexpr std::string_view kGamesPathText =
    "Choose a full path for the games folder, like /home/you/Morvanta Games.";

struct InstallOpts {
  std::string dir;
  std::string games_root;
  bool desktop = false;
  bool autostart = false;
};

// Surrounding white space (Unicode) removed.
std::string trim_space(std::string_view text);

// The install folder from the page's text: trimmed, absolute, free of
// control characters. Otherwise the full-path error.
Expected<std::filesystem::path> validate_install_dir(std::string_view text);
// The games folder: "" (leave the setting alone), or the plain form of a
// folder the launcher places games under (placeable_folder).
Expected<std::string> validate_games_root(std::string_view text);

// Leftovers of the launcher's self-update: "<exe>.old*" and "<exe>.new",
// compared without letter case.
bool is_stale_update_name(std::string_view name);
void remove_stale_update_files(const std::filesystem::path& dir);

// The temporary files of the launcher, uninstaller and icon writes
// ("<name>.tmp", and the "<name>.setup-new" and "<name>.setup-new-XXXXXX"
// of earlier setups), left by a setup that was cut short.
void remove_setup_temp_files(const std::filesystem::path& dir);

// Data written for the installed-apps entry, in the order they are written.
// EstimatedSize is in KiB.
std::uint32_t estimated_size_kib(std::size_t image_size);

// Chunks the image is written in (the last takes the rest).
std::size_t chunk_count(std::size_t size);

Status install(const SetupEnv& env, const InstallOpts& opts);

}  // namespace mv::setup
