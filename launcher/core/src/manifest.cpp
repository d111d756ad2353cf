// Reading and checking a channel build's manifest.
#include "mv/core/manifest.h"

#include <optional>

#include "mv/core/path_check.h"
#include "quick_records.h"
#include "mv/base/record_reader.h"

namespace mv {
namespace {

constexpr std::string_view kManifestKeys[] = {"version", "exe",  "args",
                                                                   "blobs",   "keep", "files"};
constexpr std::string_view kFileKeys[] = {"path", "size", "sha256", "exec"};

Expected<MFile> read_file_entry(const Json& v) {
  MFile f;
  std::vector<detail::Field> fields = {{"path", true, detail::into(f.path, json::read_string)},
                                       {"size", true, detail::into(f.size, json::read_u64)},
                                       {"sha256", true, detail::into(f.sha256, json::read_string)}};
  // The optional flag: any member of the object form; in the array form a
  // fourth element (three or four, nothing else).
  if (!v.is_array() || v.size() == 4) fields.push_back({"exec", false, detail::into(f.exec, json::read_bool)});
  Status s = detail::read_record(v, "a manifest file", fields, detail::ArrayLength::exactly);
  if (!s) return Error{s.error()};
  return f;
}

bool manifest_duplicate_is_error(const json::Path& path, std::string_view key) {
  if (path.empty()) return detail::is_one_of(key, kManifestKeys);
  if (path.size() == 2 && (path[0].is_member("files") || path[0].is_element(5))) return detail::is_one_of(key, kFileKeys);
  return false;
}

bool is_hex_digest(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

// A refused entry, with the reason (for a name, the one mvpublish gives).
Error unsafe_entry(const MFile& f, std::string_view reason) {
  return err("manifest has an unsafe entry: " + f.path + " (" + std::string(reason) + ")");
}

// The first file, in list order, whose path is also a folder of another
// file's path ("p" and "p/q"): both cannot be placed, and workers placing
// them at once would race. `files` (normal forms) holds every path.
std::optional<std::string> file_and_folder(const std::vector<MFile>& list, const NormalPathSet& files) {
  for (const MFile& f : list) {
    if (f.path.find_first_of("/\\") == std::string::npos) continue;  // no folder in it
    const std::string normal = normal_rel_path(f.path);
    for (std::size_t slash = normal.find('/'); slash != std::string::npos; slash = normal.find('/', slash + 1)) {
      std::string_view folder = std::string_view(normal).substr(0, slash);
      if (files.contains(folder)) return std::string(folder);
    }
  }
  return std::nullopt;
}

}  // namespace

Expected<Manifest> manifest_from_value(const Json& value) {
  Manifest m;
  Status s = detail::read_record(value, "a manifest",
                                 {{"version", true, detail::into(m.version, json::read_string)},
                                  {"exe", false, detail::into(m.exe, json::read_string)},
                                  {"args", false, detail::into(m.args, json::read_string_list)},
                                  {"blobs", true, detail::into(m.blobs, json::read_string)},
                                  {"keep", false, detail::into(m.keep, json::read_string_list)},
                                  {"files", true, detail::into(m.files, [](const Json& v) { return detail::read_list<MFile>(v, read_file_entry); })}},
                                 detail::ArrayLength::exactly);
  if (!s) return err("bad manifest: " + s.error());
  return m;
}

Expected<Manifest> manifest_from_json(std::string_view text) {
  if (auto quick = detail::quick_manifest(text)) return std::move(*quick);
  json::ParseOptions options;
  options.duplicate_is_error = manifest_duplicate_is_error;
  auto value = json::parse(text, options);
  if (!value) return err("bad manifest: " + value.error());
  return manifest_from_value(*value);
}

Status validate_manifest(const Manifest& m) {
  NormalPathSet seen(m.files.size());
  for (const MFile& f : m.files) {
    if (std::string_view fault = installable_path_fault(f.path); !fault.empty()) return unsafe_entry(f, fault);
    if (!is_hex_digest(f.sha256)) return unsafe_entry(f, "its sha256 is not 64 hexadecimal digits");
    // Two spellings of one file ("a/b", "a\\b", "a//b") would be written
    // twice and recorded twice.
    if (!seen.insert(f.path)) return unsafe_entry(f, "another entry names the same file");
  }
  if (auto both = file_and_folder(m.files, seen))
    return err("manifest lists this path both as a file and as a folder: " + *both);
  if (!m.exe.empty() && !is_safe_rel_path(m.exe)) return err("manifest exe path is unsafe");
  return {};
}

}  // namespace mv
