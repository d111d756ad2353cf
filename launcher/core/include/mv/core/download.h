#pragma once
// One file from the blob store into place: partial file with resume,
// retries, rate limit, cancel, SHA-256 check, then a rename over the target.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "mv/base/expected.h"
#include "mv/core/http.h"
#include "mv/core/limiter.h"
#include "mv/core/path_check.h"
#include "mv/platform/clock.h"
#include "mv/platform/folder_tree.h"

namespace mv {

// "<target>.mvpart", beside the target.
std::filesystem::path partial_path(const std::filesystem::path& target);

// Blob address: base (ending in "/") + first two digits + "/" + digest, the
// digest spelled as given.
std::string blob_url(std::string_view base, std::string_view sha256);

// Seams for tests; the defaults are the real ones.
struct DownloadEnv {
  HttpAgent* agent = nullptr;              // null: http_agent()
  platform::Sleeper* sleeper = nullptr;    // null: system sleeper (waits between tries)
  // Called before each write to the partial file with the file offset and
  // the chunk length; a non-zero errno value makes that write fail as the
  // system would (e.g. ENOSPC for a full disk).
  std::function<int(std::uint64_t offset, std::size_t n)> write_fault;
  // When set, raised by one while the call waits to try again: from a
  // failed try until the next try is answered, or the call ends.
  std::atomic<std::uint32_t>* waiting = nullptr;
};

// Where a download puts its file: the name `rel` ("/"-separated, no empty,
// "." or ".." part) in the open folder `folder`, with its partial download
// "<rel>.mvpart" beside it. Every write goes through `folder`: the folders
// on the way are made and opened from it without following a link, so a
// folder swapped for a link at any moment makes the download fail, never
// write outside. `shown` is the target's path as messages name it.
struct BlobTarget {
  const platform::FolderTree& folder;
  std::string rel;
  std::filesystem::path shown;
};

// The partial file is only ever opened without following a link; a partial
// name that holds a link, a fifo or another non-folder entry is removed as
// itself and the try starts afresh. A folder at that name is never removed:
// the call fails at once with "cannot write <partial>: a folder of that name
// is in the way".
// Blocking. Returns the target's modification time in nanoseconds since
// 1970 (0 when unreadable) or one error text: the system's text,
// "cannot create <folder>: <error>" for the target's folder, a
// server_error_text, "disk write failed: …", "download interrupted: …",
// "file check failed for <url>", "cancelled", or
// "cannot write <target> (<error>) — is the game still running?".
// `counter` rises with bytes on disk or in flight and ends raised by `size`
// on success, unchanged on failure. Up to 4 tries, 0.8 s × try between them;
// a redirect to a refused address ("refusing insecure url …") is final at once.
Expected<std::uint64_t> download_blob(const std::string& url, const BlobTarget& target, std::uint64_t size,
                                      const std::string& sha256, const std::atomic<bool>& cancel,
                                      std::atomic<std::uint64_t>& counter, RateLimiter& limiter,
                                      const DownloadEnv& env = {});
// The same for a target named by path: its folder (made when missing) is
// opened once, and the file and its partial download are worked on through
// it.
Expected<std::uint64_t> download_blob(const std::string& url, const std::filesystem::path& target,
                                      std::uint64_t size, const std::string& sha256,
                                      const std::atomic<bool>& cancel,
                                      std::atomic<std::uint64_t>& counter, RateLimiter& limiter,
                                      const DownloadEnv& env = {});

// An empty file at `target`, placed the way a download places one: a fresh
// partial file renamed over the target, so that a link at the target is
// replaced and never written through. Returns what download_blob returns
// (no request, no retries).
Expected<std::uint64_t> place_empty_file(const BlobTarget& target);
Expected<std::uint64_t> place_empty_file(const std::filesystem::path& target);

class Sha256;

// Feeds the whole content of the file `rel` of `tree` to `sha` in 1 MiB
// reads, the file opened without following a link (on the way or at the
// name). `on_chunk`, when given, is called with the length of each read
// before the next; returning false stops with "cancelled". Open and read
// failures give the system's text.
Status sha256_update_in(Sha256& sha, const platform::FolderTree& tree, const std::string& rel,
                        const std::function<bool(std::size_t)>& on_chunk = {});

// Nanoseconds since 1970 of a file's last-write time; 0 when unreadable or
// before 1970.
std::uint64_t file_mtime_ns(const std::filesystem::path& path);

}  // namespace mv
