// The per-game index: <game folder>/.mvlauncher/index.json.
#include "mv/core/index.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "mv/core/path_check.h"
#include "mv/core/settings.h"
#include "mv/platform/fs.h"
#include "quick_records.h"
#include "mv/base/record_reader.h"

namespace mv {
namespace fs = std::filesystem;
namespace {

// Far beyond any real index (20,000 files take about 2 MB).
constexpr std::uint64_t kMaxIndexBytes = 512ull << 20;

// The top-level keys whose repetition the parser rejects.
constexpr std::string_view kIndexKeys[] = {"version", "channel", "files"};
constexpr std::string_view kEntryKeys[] = {"size", "sha256", "mtime"};

// Each of the three keys is optional and read into its own IdxFile field by its reader. Any
// failure, whether of a field or of the record's shape, returns that error.
Expected<IdxFile> read_entry(const Json& v) {
  IdxFile e;
  Status s = detail::read_record(v, "an index entry",
                                 {{"size", false, detail::into(e.size, json::read_u64)},
                                  {"sha256", false, detail::into(e.sha256, json::read_string)},
                                  {"mtime", false, detail::into(e.mtime, json::read_u64)}},
                                 detail::ArrayLength::at_most);
  if (!s) return Error{s.error()};
  return e;
}

// Tells the parser which duplicate keys are errors: index keys at the top level, and entry keys at
// depth two under "files" or under element 2, the position of "files" in kIndexKeys. Duplicates
// anywhere else are allowed.
bool index_duplicate_is_error(const json::Path& path, std::string_view key) {
  if (path.empty()) return detail::is_one_of(key, kIndexKeys);
  if (path.size() == 2 && (path[0].is_member("files") || path[0].is_element(2))) return detail::is_one_of(key, kEntryKeys);
  return false;
}

}  // namespace

namespace {
constexpr std::string_view kIndexFolderName = ".mvlauncher";
constexpr std::string_view kIndexFileName = "index.json";
}  // namespace

// With an empty game_dir this gives the relative path ".mvlauncher/index.json".
fs::path index_path(const fs::path& game_dir) {
  return game_dir / std::string(kIndexFolderName) / std::string(kIndexFileName);
}

std::string index_to_text(const Index& index) {
  // Holds pointers so that sorting moves no strings or entries.
  std::vector<const std::pair<const std::string, IdxFile>*> entries;
  entries.reserve(index.files.size());
  for (const auto& e : index.files) entries.push_back(&e);
  // Sorted so that one index always gives one text.
  std::sort(entries.begin(), entries.end(), [](auto a, auto b) { return a->first < b->first; });
  std::string out;
  // The reservation is only an estimate; the string grows past it if needed.
  out.reserve(64 + entries.size() * 120);
  // The fields are written in a fixed order (version, channel, files, and per entry size, sha256,
  // mtime), which together with the sort makes the text deterministic.
  out += "{\"version\":";
  json::write_string(out, index.version);
  out += ",\"channel\":";
  json::write_string(out, index.channel);
  out += ",\"files\":{";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out.push_back(',');
    json::write_string(out, entries[i]->first);
    out += ":{\"size\":";
    out += std::to_string(entries[i]->second.size);
    out += ",\"sha256\":";
    json::write_string(out, entries[i]->second.sha256);
    out += ",\"mtime\":";
    out += std::to_string(entries[i]->second.mtime);
    out.push_back('}');
  }
  out += "}}";
  return out;
}

Expected<Index> index_from_json(std::string_view text) {
  // The quick reader handles the common shape; when it declines, the text is parsed fully with the
  // duplicate-key checks.
  if (auto quick = detail::quick_index(text)) return std::move(*quick);
  json::ParseOptions options;
  options.duplicate_is_error = index_duplicate_is_error;
  auto value = json::parse(text, options);
  if (!value) return Error{value.error()};
  return index_from_value(*value);
}

Expected<Index> index_from_value(const Json& value) {
  Index index;
  Status s = detail::read_record(value, "the index",
                                 {{"version", false, detail::into(index.version, json::read_string)},
                                  {"channel", false, detail::into(index.channel, json::read_string)},
                                  {"files", false, detail::into(index.files, [](const Json& v) { return detail::read_map<IdxFile>(v, read_entry); })}},
                                 detail::ArrayLength::at_most);
  if (!s) return Error{s.error()};
  return index;
}

namespace {
// The path relative to the game folder, for use with FolderTree calls.
const std::string kIndexRel = std::string(kIndexFolderName) + "/" + std::string(kIndexFileName);
}  // namespace

Expected<Index> read_index(const platform::FolderTree& game) {
  std::string text;
  // The read is capped at kMaxIndexBytes.
  const std::error_code ec = game.read_whole(kIndexRel, text, kMaxIndexBytes);
  // A missing index file means an empty Index, not an error; any other OS error is reported.
  if (ec == std::errc::no_such_file_or_directory) return Index{};
  if (ec) return err(platform::os_error_text(ec));
  return index_from_json(text);
}

Expected<Index> read_index(const fs::path& game_dir) {
  platform::FolderTree game;
  const std::error_code ec = platform::FolderTree::open(game_dir, game);
  // A missing game folder, or a path that is not a directory, also gives an empty Index.
  if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) return Index{};
  if (ec) return err(platform::os_error_text(ec));
  return read_index(game);
}

// Never fails: an unreadable or invalid index gives an empty Index, after the file is moved aside.
Index load_index(const platform::FolderTree& game) {
  if (auto index = read_index(game)) return std::move(*index);
  // Keep the unusable file for the player instead of letting the next save
  // replace it: renamed where it is, in the index folder itself.
  if (game.stat(kIndexFolderName).kind == platform::FileStat::Kind::folder) (void)move_aside(game, kIndexRel);
  return {};
}

Index load_index(const fs::path& game_dir) {
  platform::FolderTree game;
  // Any failure to open the folder gives an empty Index, unlike read_index, which reports most
  // errors.
  if (platform::FolderTree::open(game_dir, game)) return {};
  return load_index(game);
}

// Returns an empty string when .mvlauncher is missing or is a folder; otherwise a message for the
// player naming what stands there.
std::string index_folder_fault(const platform::FolderTree& game, const fs::path& folder) {
  const auto kind = game.stat(kIndexFolderName).kind;
  if (kind == platform::FileStat::Kind::missing || kind == platform::FileStat::Kind::folder) return {};
  return (folder / std::string(kIndexFolderName)).string() + " is " + std::string(thing_in_the_way(kind)) +
         " where the launcher keeps the game's records; move it away and try again";
}

// This variant writes by path through write_atomic and does not create .mvlauncher itself.
Status save_index(const fs::path& game_dir, const Index& index) {
  return write_atomic(index_path(game_dir), index_to_text(index));
}

Status save_index(const platform::FolderTree& game, const Index& index) {
  // This variant creates the folder first; the write is skipped when that fails, and either error
  // is reported.
  std::error_code ec = game.make_folders(kIndexFolderName);
  if (!ec) ec = game.write_whole(std::string(kIndexFolderName) + "/" + std::string(kIndexFileName), index_to_text(index));
  if (ec) return err(platform::os_error_text(ec));
  return {};
}

std::uint64_t mtime_ns(fs::file_time_type t) {
  // The file clock is converted to the system clock; a time before the epoch is clamped to 0.
  const auto since_epoch = std::chrono::file_clock::to_sys(t).time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

// A null entry never matches. Otherwise the digest, the size and the mtime in nanoseconds must all
// be equal, so any touch of the file on disk forces a rehash.
bool index_entry_matches(const IdxFile* entry, const MFile& file, std::uint64_t disk_mtime_ns) {
  return entry != nullptr && entry->sha256 == file.sha256 && entry->size == file.size &&
         entry->mtime == disk_mtime_ns;
}

bool index_entry_matches(const IdxFile* entry, const MFile& file, fs::file_time_type disk_time) {
  return index_entry_matches(entry, file, mtime_ns(disk_time));
}

}  // namespace mv
