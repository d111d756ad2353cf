// Blob download: partial file beside the target, ranged resume, retries,
// rate limit, cancel, SHA-256 while streaming, rename into place.
#include "mv/core/download.h"

#include <cerrno>
#include <chrono>
#include <system_error>
#include <vector>

#include "mv/core/index.h"
#include "mv/core/sha256.h"
#include "mv/platform/fs.h"

namespace mv {
namespace {

constexpr int kTries = 4;
constexpr const char* kCancelled = "cancelled";

// The partial download of a target, and the names both go by.
struct PartOf {
  explicit PartOf(const BlobTarget& t)
      : folder(t.folder), rel(t.rel + std::string(kPartSuffix)), shown(partial_path(t.shown)) {}
  const platform::FolderTree& folder;
  std::string rel;
  std::filesystem::path shown;
};

// A folder at the partial name may be the player's own, with their files in
// it: it is never removed, and the download cannot go on while it is there.
std::string folder_in_the_way(const PartOf& part) {
  return "cannot write " + part.shown.string() + ": a folder of that name is in the way";
}

// A fresh, empty partial file: whatever has the name now (an older partial,
// a link, a fifo) is removed as itself first, and the new file is made
// without following a link. A folder stays.
Status create_fresh(const PartOf& part, platform::OpenFile& file) {
  std::error_code ec = part.folder.remove_non_folder(part.rel);
  if (ec == std::errc::is_a_directory) return err(folder_in_the_way(part));
  if (!ec) ec = part.folder.open_file(part.rel, platform::OpenAs::create_new, file);
  if (ec) return err("disk write failed: " + platform::os_error_text(ec));
  return {};
}

// Feeds an existing partial file to `sha`, read without following a link.
Status hash_partial(Sha256& sha, const PartOf& part) { return sha256_update_in(sha, part.folder, part.rel); }

// One call's share of DownloadEnv::waiting.
class WaitMark {
 public:
  explicit WaitMark(std::atomic<std::uint32_t>* count) : count_(count) {}
  ~WaitMark() { set(false); }
  WaitMark(const WaitMark&) = delete;
  WaitMark& operator=(const WaitMark&) = delete;
  void set(bool on) {
    if (!count_ || on == on_) return;
    on_ = on;
    if (on) count_->fetch_add(1);
    else count_->fetch_sub(1);
  }

 private:
  std::atomic<std::uint32_t>* count_;
  bool on_ = false;
};

// Where the body goes: the partial file, the digest and the counters.
class PartSink : public BodySink {
 public:
  PartSink(const PartOf& part, std::uint64_t size, Sha256& sha, std::uint64_t& have, bool resume,
           const std::atomic<bool>& cancel, std::atomic<std::uint64_t>& counter, RateLimiter& limiter,
           const DownloadEnv& env, WaitMark& waiting)
      : part_(part), size_(size), sha_(sha), have_(have), resume_(resume), cancel_(cancel), counter_(counter),
        limiter_(limiter), env_(env), waiting_(waiting) {}

  Status begin(const ResponseHead& head) override {
    waiting_.set(false);  // answered
    bool append = resume_ && head.status == 206;
    if (resume_ && !append) {
      // The server sent the whole content: start over.
      counter_ -= have_;
      have_ = 0;
      sha_.reset();
    }
    written_out_ = have_;
    if (!append) return create_fresh(part_, file_);
    if (std::error_code ec = part_.folder.open_file(part_.rel, platform::OpenAs::append, file_)) {
      return err("disk write failed: " + platform::os_error_text(ec));
    }
    return {};
  }

  Status write(const char* data, std::size_t n) override {
    if (cancel_.load(std::memory_order_relaxed)) return err(kCancelled);
    limiter_.admit(n);
    if (env_.write_fault) {
      if (int e = env_.write_fault(have_, n)) return err("disk write failed: " + platform::os_error_text(e));
    }
    if (std::error_code ec = file_.write_all(data, n)) return err("disk write failed: " + platform::os_error_text(ec));
    sha_.update(data, n);
    counter_ += n;
    have_ += n;
    if (have_ - written_out_ >= kWriteOutEvery) write_out();
    if (have_ > size_) {
      overflow = true;
      return err("");  // more than promised: stop reading, the check fails
    }
    return {};
  }

  Status poll() override {
    if (cancel_.load(std::memory_order_relaxed)) return err(kCancelled);
    return {};
  }

  Status close() {
    if (std::error_code ec = file_.close()) return err("disk write failed: " + platform::os_error_text(ec));
    return {};
  }

  bool overflow = false;

 private:
  const PartOf& part_;
  std::uint64_t size_;
  Sha256& sha_;
  std::uint64_t& have_;
  bool resume_;
  const std::atomic<bool>& cancel_;
  std::atomic<std::uint64_t>& counter_;
  RateLimiter& limiter_;
  const DownloadEnv& env_;
  WaitMark& waiting_;
  platform::OpenFile file_;
  std::uint64_t written_out_ = 0;  // bytes of the file already on their way to the disk

  // Sends what was written since the last call on its way to the disk, so
  // that the flush before the game's index vouches for the file has little
  // left to wait for.
  void write_out() {
    file_.start_writeback(written_out_, have_ - written_out_);
    written_out_ = have_;
  }
  static constexpr std::uint64_t kWriteOutEvery = 8ull << 20;
};

// The verified partial file over the target; a link at the target is
// replaced, not followed.
Expected<std::uint64_t> move_into_place(const PartOf& part, const BlobTarget& target) {
  if (std::error_code ec = target.folder.rename_beside(part.rel, target.rel)) {
    return err("cannot write " + target.shown.string() + " (" + platform::os_error_text(ec) +
               ") \xE2\x80\x94 is the game still running?");
  }
  return target.folder.stat(target.rel).mtime_ns;
}

// The target's folder and its missing parents, made and opened through the
// tree; the error names the folder.
Status create_parent(const BlobTarget& target) {
  const std::size_t slash = target.rel.rfind('/');
  if (slash == std::string::npos) return {};
  if (std::error_code ec = target.folder.make_folders(std::string_view(target.rel).substr(0, slash))) {
    return err("cannot create " + target.shown.parent_path().string() + ": " + platform::os_error_text(ec));
  }
  return {};
}

// A target named by path: its folder, made when missing and opened once.
struct PathTarget {
  platform::FolderTree folder;
  Status opened;
};
PathTarget open_path_target(const std::filesystem::path& target) {
  PathTarget out;
  const std::filesystem::path parent = target.has_parent_path() ? target.parent_path() : ".";
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (!ec) ec = platform::FolderTree::open_following_link(parent, out.folder);
  if (ec) out.opened = err("cannot create " + parent.string() + ": " + platform::os_error_text(ec));
  return out;
}

}  // namespace

Status sha256_update_in(Sha256& sha, const platform::FolderTree& tree, const std::string& rel,
                        const std::function<bool(std::size_t)>& on_chunk) {
  platform::OpenFile file;
  if (std::error_code ec = tree.open_file(rel, platform::OpenAs::read, file)) return err(platform::os_error_text(ec));
  std::vector<char> buffer(1 << 20);
  for (;;) {
    std::size_t got = 0;
    if (std::error_code ec = file.read(buffer.data(), buffer.size(), got)) return err(platform::os_error_text(ec));
    if (got == 0) return {};
    sha.update(buffer.data(), got);
    if (on_chunk && !on_chunk(got)) return err(kCancelled);
  }
}

std::filesystem::path partial_path(const std::filesystem::path& target) {
  auto p = target;
  p += std::string(kPartSuffix);
  return p;
}

std::string blob_url(std::string_view base, std::string_view sha256) {
  std::string url(base);
  url.append(sha256.substr(0, 2)).append("/").append(sha256);
  return url;
}

std::uint64_t file_mtime_ns(const std::filesystem::path& path) {
  std::error_code ec;
  auto t = std::filesystem::last_write_time(path, ec);
  return ec ? 0 : mtime_ns(t);
}

Expected<std::uint64_t> download_blob(const std::string& url, const std::filesystem::path& target,
                                      std::uint64_t size, const std::string& sha256,
                                      const std::atomic<bool>& cancel, std::atomic<std::uint64_t>& counter,
                                      RateLimiter& limiter, const DownloadEnv& env) {
  PathTarget at = open_path_target(target);
  if (!at.opened) return at.opened.failure();
  return download_blob(url, BlobTarget{at.folder, target.filename().string(), target}, size, sha256, cancel, counter,
                       limiter, env);
}

Expected<std::uint64_t> download_blob(const std::string& url, const BlobTarget& target, std::uint64_t size,
                                      const std::string& sha256, const std::atomic<bool>& cancel,
                                      std::atomic<std::uint64_t>& counter, RateLimiter& limiter,
                                      const DownloadEnv& env) {
  const PartOf part(target);
  HttpAgent& agent = env.agent ? *env.agent : http_agent();
  platform::Sleeper& sleeper = env.sleeper ? *env.sleeper : platform::system_sleeper();

  if (Status made = create_parent(target); !made) return err(made.error());

  Error error;
  WaitMark waiting(env.waiting);
  for (int attempt = 1; attempt <= kTries; ++attempt) {
    if (attempt > 1) {
      waiting.set(true);
      sleeper.sleep_for(std::chrono::milliseconds(800) * (attempt - 1));
    }

    // One try. Every failure path leaves `counter` where it found it.
    Sha256 sha;
    std::uint64_t have = 0;
    bool resume = false;
    const platform::FileStat found = part.folder.stat(part.rel);
    const std::uint64_t len = found.size;
    if (found.kind == platform::FileStat::Kind::folder) return err(folder_in_the_way(part));
    if (found.kind != platform::FileStat::Kind::regular && found.kind != platform::FileStat::Kind::missing) {
      // Not a partial file of ours: gone, never followed; the try starts fresh.
      (void)part.folder.remove_non_folder(part.rel);
    } else if (found.kind == platform::FileStat::Kind::regular && len > size) {
      (void)part.folder.remove_non_folder(part.rel);
    } else if (found.kind == platform::FileStat::Kind::regular && len > 0) {
      if (Status s = hash_partial(sha, part); !s) {
        error = s.failure();
        continue;
      }
      counter += len;
      have = len;
      resume = true;
    }

    if (have < size) {
      PartSink sink(part, size, sha, have, resume, cancel, counter, limiter, env, waiting);
      std::vector<std::string> headers;
      if (resume) headers.push_back("Range: bytes=" + std::to_string(have) + "-");
      GetResult r = agent.get(url, headers, sink);
      Status closed = sink.close();
      if (!r.ok() && !sink.overflow) {
        const HttpFailure& f = *r.failure;
        counter -= have;
        if (f.kind == HttpFailure::Kind::Sink && f.detail == kCancelled) return err(kCancelled);
        // A redirect to an address we refuse leads there again next time.
        if (f.kind == HttpFailure::Kind::Refused) return err(server_error_text(f));
        if (f.kind == HttpFailure::Kind::Body) error = err("download interrupted: " + f.detail);
        else error = server_error(f);
        continue;
      }
      if (!closed) {
        counter -= have;
        error = closed.failure();
        continue;
      }
    } else if (size == 0 && !resume) {
      // Nothing to fetch: the empty content is the whole file.
      platform::OpenFile empty;
      if (Status made = create_fresh(part, empty); !made) {
        error = made.failure();
        continue;
      }
    }

    if (have != size || !digest_equals(sha.hex(), sha256)) {
      (void)part.folder.remove_non_folder(part.rel);
      counter -= have;
      error = err("file check failed for " + url);
      continue;
    }

    return move_into_place(part, target);
  }
  return error;
}

Expected<std::uint64_t> place_empty_file(const std::filesystem::path& target) {
  PathTarget at = open_path_target(target);
  if (!at.opened) return at.opened.failure();
  return place_empty_file(BlobTarget{at.folder, target.filename().string(), target});
}

Expected<std::uint64_t> place_empty_file(const BlobTarget& target) {
  if (Status made = create_parent(target); !made) return err(made.error());
  const PartOf part(target);
  platform::OpenFile empty;
  if (Status made = create_fresh(part, empty); !made) return Error{made.error()};
  if (std::error_code ec = empty.close()) return err("disk write failed: " + platform::os_error_text(ec));
  return move_into_place(part, target);
}

}  // namespace mv
