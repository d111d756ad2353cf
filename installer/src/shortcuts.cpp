/*
 * Builds the freedesktop entry for the installed launcher and writes it as a shortcut file.
 * create_shortcut first creates the entry's folder, then checks that the target resolves, then
 * writes the entry and adds execute bits.
 */
#include "shortcuts.h"

#include <system_error>

#include "lnk.h"
#include "mv/platform/fs.h"
#include "setup.h"

namespace mv::setup {

platform::DesktopEntry launcher_entry(const std::filesystem::path& exe, const std::filesystem::path& icon) {
  platform::DesktopEntry entry;
  entry.name = std::string(kProductName);
  entry.comment = kLnkDescription;
  // exec holds only the program path, so the entry starts it with no arguments, in its own folder.
  entry.exec = {exe.string()};
  entry.icon = icon.string();
  entry.working_dir = exe.parent_path().string();
  entry.extra = {{"Categories", "Game;"}};
  return entry;
}

Status create_shortcut(const std::filesystem::path& link, const std::filesystem::path& exe,
                       const std::filesystem::path& icon) {
  std::error_code ec;
  if (link.has_parent_path()) {
    std::filesystem::create_directories(link.parent_path(), ec);
    if (ec) return err(platform::os_error_text(ec));
  }
  (void)std::filesystem::status(exe, ec);
  // canonical fails when any part of the path cannot be resolved, so a dangling or unreachable
  // target is rejected before anything is written.
  if (!ec) (void)std::filesystem::canonical(exe, ec);
  if (ec) return err("io: " + platform::os_error_text(ec));
  ec = platform::write_desktop_entry(link, launcher_entry(exe, icon));
  if (ec) return err("shortcut " + link.string() + ": io: " + platform::os_error_text(ec));
  // Desktops only start entries on the desktop folder that are executable.
  std::filesystem::permissions(link, std::filesystem::perms::owner_exec | std::filesystem::perms::group_exec |
                                         std::filesystem::perms::others_exec,
                               std::filesystem::perm_options::add, ec);
  return {};
}

}  // namespace mv::setup
