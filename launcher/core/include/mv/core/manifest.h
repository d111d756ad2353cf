#pragma once
// One channel build's list of files, as the server describes it. Held for
// one job only and never stored.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "mv/base/expected.h"
#include "mv/base/json.h"
#include "mv/platform/fs.h"

namespace mv {

struct MFile {
  std::string path;  // relative to the game folder, "/" or "\" between parts
  std::uint64_t size = 0;
  std::string sha256;  // 64 hex digits, either letter case
  bool exec = false;   // give the placed file execute bits
  bool operator==(const MFile&) const = default;
};

struct Manifest {
  std::string version;             // required
  std::string exe;                 // "" when the build names none
  std::vector<std::string> args;   // passed first at launch
  std::string blobs;               // required: base address of the blob store
  std::vector<std::string> keep;   // path prefixes that survive updates
  std::vector<MFile> files;        // required, in checking order
  bool operator==(const Manifest&) const = default;
};

// Shape and types only. Object form (unknown keys skipped, a field twice is
// an error, null accepted for no field) or array form of exactly six
// elements; MFile likewise with three, or four with the optional boolean
// `exec` (absent: false). Errors: "bad manifest: " followed by
// the reader's message ("missing field `blobs`", "duplicate field `version`",
// "invalid type: null, expected a string", "invalid length 5, expected a
// manifest of 6 elements"...).
Expected<Manifest> manifest_from_value(const Json& value);

// The same from the document's text; the only way a field given twice can be
// noticed (a parsed value keeps one of them). Syntax errors read
// "bad manifest: expected value at line 1 column 1" and the like.
Expected<Manifest> manifest_from_json(std::string_view text);

// In this order, stopping at the first failure:
// - each file in list order: a path installable_path_fault refuses (unsafe,
//   not UTF-8, a part ending in ".mvpart" in any letter case, or a part
//   too long for its partial download's name), a digest
//   that is not 64 hex digits, or a path whose normal form an earlier entry
//   already named: "manifest has an unsafe entry: {path}";
// - a path that is a file and also the folder of another file ("p" and
//   "p/q", in any order and spelling): "manifest lists this path both as a
//   file and as a folder: {path}", with the path in normal form (found by
//   the first entry, in list order, that lies below a file);
// - a non-empty unsafe exe: "manifest exe path is unsafe".
Status validate_manifest(const Manifest& manifest);

}  // namespace mv
