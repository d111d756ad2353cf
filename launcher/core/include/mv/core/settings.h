#pragma once
// The player's preferences (settings.json) and the file helpers every part
// of the core uses to write files safely.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "mv/base/expected.h"
#include "mv/base/json.h"
#include "mv/platform/clock.h"
#include "mv/platform/folder_tree.h"

namespace mv {

struct App;

struct GameLocal {
  std::string path;
  std::string channel;
  std::string version;
  std::string exe;
  std::vector<std::string> exe_args;
  std::string args;
  std::uint64_t size = 0;
  // An uninstall began and has not completed: set, and saved, before the
  // first file is removed; the record goes once the removal is done, and a
  // new install of the game clears it. Written (as "removing": true after
  // "size") only when set, so a file without it reads and writes as before;
  // readers that do not know it skip it.
  bool removing = false;
  bool operator==(const GameLocal&) const = default;
};

struct Settings {
  std::string install_root;  // see Settings::defaults()
  double limit_mbps = 0.0;
  bool auto_update = true;
  bool pause_while_playing = true;
  std::string on_launch = "minimise";
  bool autostart = false;
  bool reduce_motion = false;
  std::vector<std::string> read_notices;
  std::unordered_map<std::string, std::string> channels;
  std::unordered_map<std::string, GameLocal> games;

  // Defaults; install_root is "<home>/Morvanta Games".
  static Settings defaults();
};

// The launcher data folder <XDG data home>/Morvanta/Launcher (the temp
// folder stands in for the data home when there is no home folder), created
// if missing (errors ignored); computed afresh on every call.
std::filesystem::path data_dir();
// The same folder's path, without creating anything (for readers such as
// the setup program, which must not leave folders behind).
std::filesystem::path data_dir_path();

Expected<Settings> settings_from_json(std::string_view text);
Expected<Settings> settings_from_value(const Json& value);
Json settings_to_value(const Settings& settings);
// The exact text of settings.json.
std::string settings_to_text(const Settings& settings);

// Bytes per second for a limit in MiB/s: 0 for NaN/negative, saturating.
std::uint64_t rate_from_limit(double limit_mbps);

// data_dir() / "settings.json".
std::filesystem::path settings_path();

// What start-up loads. A missing file gives the defaults. A file that cannot
// be read or is not a valid settings document gives the defaults too, but is
// first renamed to "settings.json.bad-<UTC time>" so the next save cannot
// overwrite the player's file; `moved_to` then names it and `problem` says
// why the file was refused.
struct LoadedSettings {
  Settings settings;
  std::string problem;
  std::optional<std::filesystem::path> moved_to;
};
LoadedSettings load_settings_at_startup();
LoadedSettings load_settings_file(const std::filesystem::path& file);

// Rewrite settings.json from app.settings (unless it holds that very text
// already) and set the limiter's rate, also when the write fails. Takes the
// settings lock itself. A failed write leaves the old file and the settings
// in memory in force, and gives "cannot save the settings: <error>"; most
// callers go on regardless (the next write saves the same), a caller that
// must not goes no further.
Status persist_settings(App& app);

// Write to the target's temporary file beside it (its extension replaced by
// "tmp": settings.json -> settings.tmp), made afresh, flush it to disk, then
// rename it over the target and flush the folder; what a cut write left
// there is replaced, never followed (platform::write_through_temp). Writers
// of one target take turns; where the folder cannot be locked, each writes
// through a temporary name of its own instead.
// Creates missing parent folders. On failure the temporary file is removed
// and the target is untouched; the error reads "<system message> (os error N)".
Status write_atomic(const std::filesystem::path& target, std::string_view bytes);

// Rename a file the core is about to give up on (unreadable or invalid) to
// "<name>.bad-<UTC time>" beside it (with "-2", "-3"... when taken), so that
// nothing later writes over it. Returns the new path, or nullopt when the
// file is absent or could not be renamed.
std::optional<std::filesystem::path> move_aside(const std::filesystem::path& file);
// The same for the file `rel` of the open folder `tree` (folder_tree.h),
// renamed beside itself through the folder that holds it, never through a
// link. Returns the new name relative to the tree's folder.
std::optional<std::string> move_aside(const platform::FolderTree& tree, const std::string& rel);

// Up to 12 replacing renames, sleeping 150 ms + 100 ms x attempt after each
// failure (also after the last); gives back the last attempt's error.
Status rename_with_retry(const std::filesystem::path& from, const std::filesystem::path& to,
                         platform::Sleeper& sleeper = platform::system_sleeper());

}  // namespace mv
