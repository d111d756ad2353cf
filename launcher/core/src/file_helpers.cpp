// Safe file writes and renames used all over the core.
#include <chrono>
#include <cstdio>

#include "mv/core/settings.h"
#include "mv/platform/fs.h"

namespace mv {
namespace fs = std::filesystem;
namespace {

// 20261213T081655Z
std::string utc_stamp() {
  using namespace std::chrono;
  // Flooring to whole seconds drops the fraction before the split, so `day` is that UTC midnight
  // and `hms` the time since it; 9 h 5 min 7 s prints as "T090507Z".
  const auto now = floor<seconds>(system_clock::now());
  const auto day = floor<days>(now);
  const year_month_day ymd(day);
  const hh_mm_ss hms(now - day);
  char buf[32];
  // The 32-byte buffer holds the 16 characters of a four-digit year stamp plus the terminating
  // NUL.
  std::snprintf(buf, sizeof buf, "%04d%02u%02uT%02d%02d%02dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  return buf;
}

}  // namespace

// A target with no parent part, such as a bare file name, skips folder creation. Either failure
// returns the OS text of its error code and writes nothing more.
Status write_atomic(const fs::path& target, std::string_view bytes) {
  const fs::path parent = target.parent_path();
  std::error_code ec;
  if (!parent.empty()) {
    fs::create_directories(parent, ec);
    if (ec) return err(platform::os_error_text(ec));
  }
  // The content and then the folder are flushed there.
  if ((ec = platform::write_through_temp(target, bytes))) return err(platform::os_error_text(ec));
  return {};
}

Status rename_with_retry(const fs::path& from, const fs::path& to, platform::Sleeper& sleeper) {
  std::error_code ec;
  // Up to 12 attempts, waiting 150, 250, … 1250 ms after each failure. Twelve failures wait 8.4 s
  // in all, and the last error is reported.
  for (int attempt = 0; attempt < 12; ++attempt) {
    ec = platform::replace_file(from, to);
    if (!ec) return {};
    sleeper.sleep_for(std::chrono::milliseconds(150 + 100 * attempt));
  }
  return err(platform::os_error_text(ec));
}

// The first of "<name>.bad-<UTC time>", then "-2", "-3"... up to 100
// that `taken` does not refuse, renamed to by `rename`; nullopt when none.
template <class Taken, class Rename>
std::optional<std::string> rename_aside(const std::string& name, Taken taken, Rename rename) {
  // The stamp is taken once, so every candidate shares one time. n = 1 uses the bare base and n =
  // 2 appends "-2". A rename that reports an error ends the search with nullopt instead of trying
  // the next name.
  const std::string base = name + ".bad-" + utc_stamp();
  for (int n = 1; n <= 100; ++n) {
    std::string candidate = n == 1 ? base : base + "-" + std::to_string(n);
    if (taken(candidate)) continue;
    if (rename(candidate)) return std::nullopt;
    return candidate;
  }
  return std::nullopt;
}

std::optional<fs::path> move_aside(const fs::path& file) {
  std::error_code ec;
  // symlink_status is used, so a link counts as present and is itself moved aside, not its target.
  // The same call in `taken` checks candidates the same way.
  if (!fs::exists(fs::symlink_status(file, ec))) return std::nullopt;
  auto at = [&](const std::string& name) { return file.parent_path() / name; };
  auto moved = rename_aside(
      file.filename().string(), [&](const std::string& name) { return fs::exists(fs::symlink_status(at(name), ec)); },
      [&](const std::string& name) { return platform::replace_file(file, at(name)); });
  if (!moved) return std::nullopt;
  return at(*moved);
}

std::optional<std::string> move_aside(const platform::FolderTree& tree, const std::string& rel) {
  if (tree.stat(rel).kind == platform::FileStat::Kind::missing) return std::nullopt;
  const std::size_t slash = rel.rfind('/');
  // `way` keeps the trailing slash. "a/b/c.pak" gives way "a/b/" and name "c.pak", and the result
  // is "a/b/c.pak.bad-<stamp>". A name with no slash gives an empty `way`.
  const std::string way = slash == std::string::npos ? "" : rel.substr(0, slash + 1);
  auto moved = rename_aside(
      rel.substr(way.size()),
      [&](const std::string& name) { return tree.stat(way + name).kind != platform::FileStat::Kind::missing; },
      [&](const std::string& name) { return tree.rename_beside(rel, way + name); });
  if (!moved) return std::nullopt;
  return way + *moved;
}

}  // namespace mv
