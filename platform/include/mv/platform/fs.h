#pragma once
// File operations the standard library does not offer with the guarantees
// the core needs (flushing to disk, replacing renames, error texts).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace mv::platform {

// Create a new file (failing if the name exists), write all bytes, flush
// them to stable storage and close it. A partly written file is removed.
std::error_code write_new_file_synced(const std::filesystem::path& file, std::string_view bytes);

// Rename `from` to `to`, replacing an existing `to` in one step.
std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Flush a folder's entries (after a rename in it) to stable storage.
std::error_code sync_folder(const std::filesystem::path& folder);

// Read a whole file. Files longer than max_bytes are refused with
// errc::file_too_large.
std::error_code read_file(const std::filesystem::path& file, std::string& out,
                          std::uint64_t max_bytes = UINT64_MAX);

// Last-write time in whole nanoseconds since 1970-01-01 UTC (0 for earlier
// times), following symbolic links; nullopt when it cannot be read.
std::optional<std::uint64_t> last_write_ns(const std::filesystem::path& file);

// What one name in the file system is, in one call.
struct FileStat {
  enum class Kind { missing, regular, folder, link, other };
  Kind kind = Kind::missing;  // missing: absent or cannot be looked at
  std::uint64_t size = 0;     // bytes, for a regular file
  std::uint64_t mtime_ns = 0; // as last_write_ns
};

// With follow_links a final symbolic link is followed (never Kind::link);
// without, a link is reported as itself.
FileStat stat_entry(const std::filesystem::path& p, bool follow_links);

// "<system message> (os error N)", e.g. "No such file or directory (os error 2)".
std::string os_error_text(int code);
std::string os_error_text(const std::error_code& ec);

}  // namespace mv::platform
