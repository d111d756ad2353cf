#pragma once
// The launcher's shortcuts: freedesktop entries in the applications menu
// and on the desktop, pointing at the installed launcher.
#include <filesystem>

#include "mv/base/expected.h"
#include "mv/platform/desktop_entry.h"

namespace mv::setup {

// The entry for `exe` (run without arguments in its own folder).
platform::DesktopEntry launcher_entry(const std::filesystem::path& exe, const std::filesystem::path& icon);

// Writes or overwrites the entry file `link`. Errors: the OS error text
// (folder), "io: ..." (target unreadable), "shortcut {link}: io: ..." (write).
Status create_shortcut(const std::filesystem::path& link, const std::filesystem::path& exe,
                       const std::filesystem::path& icon);

}  // namespace mv::setup
