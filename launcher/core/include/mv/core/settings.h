#pragma once
// The player's preferences (settings.json) and the file helpers every part
// of the core uses to write files safely.
#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "mv/core/expected.h"
#include "mv/core/json.h"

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

// The launcher data folder, created if missing (errors ignored); computed
// afresh on every call.
std::filesystem::path data_dir();

Expected<Settings> settings_from_json(std::string_view text);
Expected<Settings> settings_from_value(const Json& value);
Json settings_to_value(const Settings& settings);
// The exact text of settings.json.
std::string settings_to_text(const Settings& settings);

// Bytes per second for a limit in MiB/s: 0 for NaN/negative, saturating.
std::uint64_t rate_from_limit(double limit_mbps);

// Rewrite settings.json from app.settings and set the limiter's rate.
// Takes the settings lock itself.
void persist_settings(App& app);

// Write to a temporary name beside the target, flush, then rename over it.
Status write_atomic(const std::filesystem::path& target, std::string_view bytes);

// Up to 12 replacing renames, sleeping 150 ms + 100 ms x attempt after each
// failure.
Status rename_with_retry(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace mv
