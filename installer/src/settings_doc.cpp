/*
 * Loads the launcher's settings as a plain JSON object, marks the file as missing, read or
 * unreadable, and writes an object back. That mark decides how a write may go:
 * set_aside_unreadable_settings moves an unreadable file out of the way before write_settings
 * replaces it, while a missing file is simply created.
 */
#include "settings_doc.h"

#include <filesystem>
#include <system_error>

#include "known_paths.h"
#include "mv/core/settings.h"
#include "mv/platform/fs.h"

namespace mv::setup {

SettingsDoc read_settings() {
  SettingsDoc doc;
  std::string text;
  const auto ec = platform::read_file(settings_path(), text);
  if (ec) {
    // Only "no such file" counts as missing; a permission or I/O error makes the file unreadable,
    // so it is never treated as empty and written over.
    doc.file = ec == std::errc::no_such_file_or_directory ? SettingsFile::missing : SettingsFile::unreadable;
    return doc;
  }
  auto parsed = json::parse(text);
  // Valid JSON that is not an object, such as an array or 42, is unreadable too.
  if (!parsed || !parsed->is_object()) {
    doc.file = SettingsFile::unreadable;
    return doc;
  }
  doc.object = std::move(parsed.value());
  doc.file = SettingsFile::read;
  return doc;
}

Status write_settings(const Json& object) {
  std::error_code ec;
  std::filesystem::create_directories(launcher_data_dir(), ec);
  if (ec) return err(platform::os_error_text(ec));
  return write_atomic(settings_path(), json::dump_pretty(object));
}

Status set_aside_unreadable_settings(const SettingsDoc& doc) {
  if (doc.file != SettingsFile::unreadable) return {};
  std::error_code ec;
  const auto path = settings_path();
  // Gone meanwhile, or a folder in its place: nothing to keep.
  if (!std::filesystem::is_regular_file(path, ec)) return {};
  if (move_aside(path)) return {};
  return err("The launcher settings in " + path.string() +
             " cannot be read, and setup could not move them aside. Move that file away and try again.");
}

}  // namespace mv::setup
