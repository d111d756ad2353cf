#pragma once
// File operations the standard library does not offer with the guarantees
// the core needs (flushing to disk, replacing renames, error texts).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace mv::platform {

// The longest name, in bytes, that one part of a path (a file or folder
// name) may have on the file systems games are installed on.
inline constexpr std::size_t kLongestName = 255;

// Rename `from` to `to`, replacing an existing `to` in one step.
std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Flush everything written to the file system that holds `path` (a file or
// folder on it) to stable storage: file contents, their names and sizes.
// One call for many files written moments ago costs far less than one
// flush per file.
std::error_code sync_file_system(const std::filesystem::path& path);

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
  bool executable = false;    // a regular file with any execute bit
};

// With follow_links a final symbolic link is followed (never Kind::link);
// without, a link is reported as itself.
FileStat stat_entry(const std::filesystem::path& p, bool follow_links);

enum class OpenAs {
  read,        // an existing regular file, for reading
  append,      // an existing regular file, writes go to its end
  create_new,  // a new file (0666 less the umask); fails when the name exists
};

// One open file, closed when the object goes. Move-only.
class OpenFile;

// The name a file is written under before it is renamed over `target`:
// beside it, with the target's extension replaced by "tmp" (settings.json ->
// settings.tmp, a.b.json -> a.b.tmp; a name without an extension, or one
// whose only dot leads, gets ".tmp" appended, and so does a name that
// already ends in ".tmp"). One name per target, so writes cut short leave
// at most one temporary file behind (write_through_temp adds a tail of its
// own where the folder cannot be locked).
std::filesystem::path temp_path_for(const std::filesystem::path& target);

// Where write_through_temp stopped.
enum class TempWriteStep { make, fill, flush, place };

struct TempWriteOptions {
  // The temporary file's path when not temp_path_for(target): writers into
  // the player's own folders use a hidden name of their own, so that no
  // file of the player's is ever taken for a leftover.
  std::filesystem::path temp;
  // Permission bits of the new file; 0666 less the umask when not given.
  std::optional<std::filesystem::perms> mode;
  // Puts the finished temporary file over the target; replace_file when
  // not given.
  std::function<std::error_code(const std::filesystem::path& temp, const std::filesystem::path& target)> place;
};

// Writes `target` whole through its temporary file (options.temp or
// temp_path_for): what a
// write cut short left at that name is removed as itself (a link is never
// followed, a folder is left and fails the write), the file is created
// afresh without following a link, `fill` writes the content, it is flushed
// to stable storage and closed, options.place puts it over the target, and
// the folder is flushed so that the new name survives a power cut too (a
// failure there is not reported: the new content is in place).
// Writers of one temporary name take turns: the threads of this process,
// and other processes through an advisory lock on the folder. Where the
// folder cannot be locked (a file system without locks), the write does
// not wait for one: it goes through a fresh name of its own instead, the
// temporary name with a random tail ("settings.tmp.k3Xq9a"), which no other
// writer touches. On failure the temporary file is removed and the target
// is untouched; `failed_at` (when given) tells which step failed. The parent
// folder must exist.
std::error_code write_through_temp(const std::filesystem::path& target,
                                   const std::function<std::error_code(OpenFile&)>& fill,
                                   const TempWriteOptions& options = {}, TempWriteStep* failed_at = nullptr);
std::error_code write_through_temp(const std::filesystem::path& target, std::string_view bytes,
                                   const TempWriteOptions& options = {});

// True when `name` is one that a write_through_temp of `target` (without
// options.temp) writes through: temp_path_for's name, or that name with the
// random tail of a write where the folder cannot be locked.
bool is_temp_name_for(std::string_view name, const std::filesystem::path& target);

// Removes what writes of `target` through write_through_temp (without
// options.temp) left behind when cut short by a kill: the temporary name
// and the names with a random tail, each as itself (a link as a link, a
// folder is left). Where the folder can be locked, it takes its turn with
// those writers, and then no writer is at work on any of them; where it
// cannot, a name may be a write under way, and only one untouched for an
// hour goes. An absent folder is no error; otherwise the first name that
// could not be removed gives the error.
std::error_code remove_temp_leftovers(const std::filesystem::path& target);

class OpenFile {
 public:
  OpenFile() = default;
  ~OpenFile();
  OpenFile(OpenFile&& other) noexcept;
  OpenFile& operator=(OpenFile&& other) noexcept;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  bool is_open() const { return fd_ >= 0; }
  // Writes all n bytes, repeating interrupted and short writes; a write that
  // accepts nothing is an I/O error.
  std::error_code write_all(const char* data, std::size_t n);
  // Reads up to n bytes into data; `got` is 0 at the end of the file.
  std::error_code read(char* data, std::size_t n, std::size_t& got);
  // Closes now, reporting a failed close (data may not have reached the file).
  std::error_code close();
  // Starts writing `length` bytes from `offset` out to the disk and returns
  // without waiting for them, so that a later flush finds them written or on
  // their way. Only a hint: nothing is reported.
  void start_writeback(std::uint64_t offset, std::uint64_t length);

 private:
  friend struct OpenFileAccess;  // the back-end's own functions
  int fd_ = -1;
};

// OpenFile::write_all for a descriptor the caller opened itself (an
// in-memory file, a file made with mkstemp): all n bytes, repeating
// interrupted and short writes; a write that accepts nothing is an I/O error.
std::error_code write_all(int fd, const void* data, std::size_t n);

// Opens `file` without ever following a final symbolic link: a link gives
// errc::too_many_symbolic_link_levels (with create_new errc::file_exists, as
// any name that is there), a folder errc::is_a_directory, any other kind of
// file (a fifo, a device) errc::invalid_argument, before anything is read or
// written.
std::error_code open_no_follow(const std::filesystem::path& file, OpenAs how, OpenFile& out);

// Removes the name `p` itself when it is not a folder: a file, a link (never
// what it leads to), a fifo. A folder is left as it is, with everything in
// it, and gives errc::is_a_directory. An absent name is no error.
std::error_code remove_non_folder(const std::filesystem::path& p);

// Removes the folder `dir` when it is empty; a link at `dir` is never
// removed nor followed (errc::not_a_directory), a folder that holds
// anything stays (errc::directory_not_empty). An absent name is no error.
std::error_code remove_empty_folder(const std::filesystem::path& dir);

// Opens the folder `dir` (following a link at it) to look names up from
// with stat_entry_at.
std::error_code open_folder(const std::filesystem::path& dir, OpenFile& out);

// stat_entry(dir / rel, false) for the folder `dir` opened with open_folder,
// where `rel` is relative and "/"-separated with no empty part: only the
// parts of `rel` are walked, which counts when a folder's many files are
// looked at one by one.
FileStat stat_entry_at(const OpenFile& dir, const std::string& rel);

// "<system message> (os error N)", e.g. "No such file or directory (os error 2)".
std::string os_error_text(int code);
std::string os_error_text(const std::error_code& ec);

}  // namespace mv::platform
