#pragma once
// The launcher's settings file edited as an untyped JSON object: every
// member the setup program does not change is written back as it was read.
#include <string>

#include "mv/base/expected.h"
#include "mv/base/json.h"

namespace mv::setup {

enum class SettingsFile { missing, read, unreadable };

struct SettingsDoc {
  Json object = Json::object();
  // Only a missing file may be treated as empty; an unreadable or
  // non-object file must not be written over.
  SettingsFile file = SettingsFile::missing;
};

// Never fails: anything but a JSON object reads as {} with `file` saying why.
SettingsDoc read_settings();

// Pretty JSON (two-space indent, keys ascending), written atomically into
// the launcher data folder (created when missing). Error: the OS error text.
Status write_settings(const Json& object);

// Before writing over a file that could not be read: move it aside so the
// player's data survives. Error: the OS error text.
Status set_aside_unreadable_settings(const SettingsDoc& doc);

}  // namespace mv::setup
