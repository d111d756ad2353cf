#pragma once
// Start-up upkeep: after a launcher update, and of the data folder. The
// window program calls the update ones at start-up; each blocks, so run
// them on their own threads.
#include <filesystem>

#include "mv/platform/keystore.h"

namespace mv {

// Ten passes one second apart deleting "<exe>.old*" and "<exe>.new" beside
// the executable (never folders, never the partial download, never a new
// file this process is downloading or holds verified, never the old file
// of a swap under way). Only the copy that holds the single-instance guard
// runs it: a start that hands over would work on the running copy's files.
void cleanup_update_leftovers(const std::filesystem::path& exe);
// One pass of the above.
void cleanup_update_leftovers_once(const std::filesystem::path& exe);

// Deletes what writes of settings.json and catalog.json cut short by a kill
// left in the data folder (their temporary files), taking turns with
// writers of other processes (platform::remove_temp_leftovers). The start
// that loads the settings (load_settings_at_startup) runs it.
void remove_data_leftovers();

// After a restart by the update: delete the previous executable, trying up
// to 100 times 100 ms apart. True when it is gone.
bool delete_old_executable(const std::filesystem::path& old_exe);

// When the installed-apps entry's InstallLocation is this executable's
// folder (both resolved through the file system), set its DisplayVersion
// to the launcher's version. Otherwise nothing changes.
void refresh_uninstall_version();
void refresh_uninstall_version(const std::filesystem::path& exe, platform::KeyStore& store);

}  // namespace mv
