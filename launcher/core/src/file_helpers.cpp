// Safe file writes and renames used all over the core.
#include <array>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>

#include "mv/core/settings.h"
#include "mv/platform/fs.h"

namespace mv {
namespace fs = std::filesystem;
namespace {

// The target's name with its extension replaced by "tmp" (".tmp" appended
// when it has none): one temporary file per target, so writes cut short
// never leave more than one behind.
fs::path temp_path(const fs::path& target) {
  const std::string name = target.filename().string();
  const std::size_t dot = name.rfind('.');
  const std::string stem = (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
  return target.parent_path() / (stem + ".tmp");
}

// Two writers of one target in this process take turns, as they share its
// temporary file.
std::mutex& turn_for(const fs::path& target) {
  static std::array<std::mutex, 16> turns;
  return turns[std::hash<std::string>{}(target.native()) % turns.size()];
}

// 20261213T081655Z
std::string utc_stamp() {
  using namespace std::chrono;
  const auto now = floor<seconds>(system_clock::now());
  const auto day = floor<days>(now);
  const year_month_day ymd(day);
  const hh_mm_ss hms(now - day);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02u%02uT%02d%02d%02dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  return buf;
}

}  // namespace

Status write_atomic(const fs::path& target, std::string_view bytes) {
  const fs::path parent = target.parent_path();
  std::error_code ec;
  if (!parent.empty()) {
    fs::create_directories(parent, ec);
    if (ec) return err(platform::os_error_text(ec));
  }
  const fs::path temp = temp_path(target);
  std::lock_guard turn(turn_for(target));
  // What a cut write left there goes first, as itself (a link is never
  // followed, a folder is only removed when empty), so the new file is made
  // afresh and opened without following a link.
  fs::remove(temp, ec);
  if (ec) return err(platform::os_error_text(ec));
  if ((ec = platform::write_new_file_synced(temp, bytes))) return err(platform::os_error_text(ec));
  if ((ec = platform::replace_file(temp, target))) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return err(platform::os_error_text(ec));
  }
  // Make the rename itself survive a power cut; the new content is in place
  // either way.
  (void)platform::sync_folder(parent);
  return {};
}

Status rename_with_retry(const fs::path& from, const fs::path& to, platform::Sleeper& sleeper) {
  std::error_code ec;
  for (int attempt = 0; attempt < 12; ++attempt) {
    ec = platform::replace_file(from, to);
    if (!ec) return {};
    sleeper.sleep_for(std::chrono::milliseconds(150 + 100 * attempt));
  }
  return err(platform::os_error_text(ec));
}

std::optional<fs::path> move_aside(const fs::path& file) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(file, ec))) return std::nullopt;
  const std::string base = file.filename().string() + ".bad-" + utc_stamp();
  for (int n = 1; n <= 100; ++n) {
    fs::path candidate = file.parent_path() / (n == 1 ? base : base + "-" + std::to_string(n));
    if (fs::exists(fs::symlink_status(candidate, ec))) continue;
    if (platform::replace_file(file, candidate)) return std::nullopt;
    return candidate;
  }
  return std::nullopt;
}

}  // namespace mv
