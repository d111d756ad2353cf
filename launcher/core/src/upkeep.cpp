// Start-up upkeep: leftovers of a launcher update and of the data folder's
// writes, and the version shown in the installed-apps entry.
#include "mv/core/upkeep.h"

#include <chrono>
#include <thread>

#include "mv/core/catalog.h"
#include "mv/core/self_update.h"
#include "mv/core/settings.h"
#include "mv/core/version.h"
#include "mv/platform/fs.h"
#include "mv/platform/paths.h"

namespace fs = std::filesystem;

namespace mv {
namespace {

// symlink_status does not follow links, so a link to a folder is removed as a link while a real
// folder stays; errors are ignored.
void remove_file_only(const fs::path& p) {
  std::error_code ec;
  if (fs::is_directory(fs::symlink_status(p, ec))) return;
  fs::remove(p, ec);
}

}  // namespace

// Matches "<exe>.new" and every name starting "<exe>.old", such as "<exe>.old-42", in the
// executable's own folder; an empty folder or name does nothing, and any listing error ends the
// pass quietly.
void cleanup_update_leftovers_once(const fs::path& exe) {
  const fs::path folder = exe.parent_path();
  const std::string name = exe.filename().string();
  if (folder.empty() || name.empty()) return;
  const std::string old_prefix = name + ".old";
  const std::string new_name = name + ".new";
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  // increment(ec) reports errors through ec instead of throwing.
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return;
    const std::string entry = it->path().filename().string();
    if (entry.compare(0, old_prefix.size(), old_prefix) == 0 || entry == new_name) {
      // What this process's own update needs stays: the new launcher it is
      // fetching or holds verified, the old one of a swap under way.
      with_update_file_held(it->path(), [&](bool in_use) {
        // A file held in use is skipped this pass and retried by the next.
        if (!in_use) remove_file_only(it->path());
      });
    }
  }
}

// Ten passes one second apart catch leftovers that are released only after start-up, about ten
// seconds in all.
void cleanup_update_leftovers(const fs::path& exe) {
  for (int pass = 0; pass < 10; ++pass) {
    cleanup_update_leftovers_once(exe);
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
}

void remove_data_leftovers() {
  for (const fs::path& file : {settings_path(), catalog_cache_path()}) (void)platform::remove_temp_leftovers(file);
}

// Success is judged by the file being gone, not by remove's result, so a file already missing
// counts as deleted; up to 100 tries 100 ms apart, about ten seconds.
bool delete_old_executable(const fs::path& old_exe) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::error_code ec;
    fs::remove(old_exe, ec);
    if (fs::symlink_status(old_exe, ec).type() == fs::file_type::not_found) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// DisplayVersion is written only when the recorded InstallLocation resolves to this executable's
// own folder; a location that no longer exists fails canonical and leaves the entry untouched.
void refresh_uninstall_version(const fs::path& exe, platform::KeyStore& store) {
  const auto location = store.get_string(platform::kInstalledAppsKey, "InstallLocation");
  if (!location) return;
  std::error_code ec;
  const fs::path mine = fs::canonical(exe.parent_path(), ec);
  if (ec || mine.empty()) return;
  const fs::path theirs = fs::canonical(*location, ec);
  if (ec || theirs != mine) return;
  (void)store.set(platform::kInstalledAppsKey, "DisplayVersion", std::string(product_version()));
}

// An unknown executable path skips the refresh.
void refresh_uninstall_version() {
  const fs::path exe = platform::current_exe();
  if (exe.empty()) return;
  auto store = platform::KeyStore::user();
  refresh_uninstall_version(exe, store);
}

}  // namespace mv
