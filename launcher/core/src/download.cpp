// Blob download: partial file beside the target, ranged resume, retries,
// rate limit, cancel, SHA-256 while streaming, rename into place.
#include "mv/core/download.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

#include "mv/core/index.h"
#include "mv/core/sha256.h"

namespace mv {
namespace {

constexpr int kTries = 4;
constexpr const char* kCancelled = "cancelled";

std::string os_error(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}
std::string fs_error(const std::error_code& ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

std::FILE* open_file(const std::filesystem::path& p, bool append) {
#ifdef _WIN32
  return _wfopen(p.c_str(), append ? L"ab" : L"wb");
#else
  return std::fopen(p.c_str(), append ? "ab" : "wb");
#endif
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Where the body goes: the partial file, the digest and the counters.
class PartSink : public BodySink {
 public:
  PartSink(const std::filesystem::path& part, std::uint64_t size, Sha256& sha, std::uint64_t& have, bool resume,
           const std::atomic<bool>& cancel, std::atomic<std::uint64_t>& counter, RateLimiter& limiter,
           const DownloadEnv& env)
      : part_(part), size_(size), sha_(sha), have_(have), resume_(resume), cancel_(cancel), counter_(counter),
        limiter_(limiter), env_(env) {}

  Status begin(const ResponseHead& head) override {
    bool append = resume_ && head.status == 206;
    if (resume_ && !append) {
      // The server sent the whole content: start over.
      counter_ -= have_;
      have_ = 0;
      sha_.reset();
    }
    file_.reset(open_file(part_, append));
    if (!file_) return err("disk write failed: " + os_error(errno));
    std::setvbuf(file_.get(), nullptr, _IONBF, 0);  // our chunks are the writes
    return {};
  }

  Status write(const char* data, std::size_t n) override {
    if (cancel_.load(std::memory_order_relaxed)) return err(kCancelled);
    limiter_.admit(n);
    std::size_t done = 0;
    while (done < n) {
      if (env_.write_fault) {
        if (int e = env_.write_fault(have_ + done, n - done)) return err("disk write failed: " + os_error(e));
      }
      errno = 0;
      std::size_t w = std::fwrite(data + done, 1, n - done, file_.get());
      done += w;
      if (w == 0 || (done < n && errno != EINTR)) {
        if (errno == EINTR) {
          std::clearerr(file_.get());
          continue;
        }
        return err("disk write failed: " + os_error(errno ? errno : EIO));
      }
      std::clearerr(file_.get());
    }
    sha_.update(data, n);
    counter_ += n;
    have_ += n;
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
    if (!file_) return {};
    int rc = std::fclose(file_.release());
    if (rc != 0) return err("disk write failed: " + os_error(errno ? errno : EIO));
    return {};
  }

  bool overflow = false;

 private:
  const std::filesystem::path& part_;
  std::uint64_t size_;
  Sha256& sha_;
  std::uint64_t& have_;
  bool resume_;
  const std::atomic<bool>& cancel_;
  std::atomic<std::uint64_t>& counter_;
  RateLimiter& limiter_;
  const DownloadEnv& env_;
  File file_;
};

enum class TryEnd { Done, Retry, Stop };

}  // namespace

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
  const std::filesystem::path part = partial_path(target);
  HttpAgent& agent = env.agent ? *env.agent : http_agent();
  platform::Sleeper& sleeper = env.sleeper ? *env.sleeper : platform::system_sleeper();

  std::error_code ec;
  if (target.has_parent_path()) {
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) return err(fs_error(ec));
  }

  std::string error;
  for (int attempt = 1; attempt <= kTries; ++attempt) {
    if (attempt > 1) sleeper.sleep_for(std::chrono::milliseconds(800) * (attempt - 1));

    // One try. Every failure path leaves `counter` where it found it.
    Sha256 sha;
    std::uint64_t have = 0;
    bool resume = false;
    auto len = std::filesystem::file_size(part, ec);
    if (!ec && len > size) {
      std::filesystem::remove(part, ec);
    } else if (!ec && len > 0) {
      if (Status s = sha256_update_file(sha, part); !s) {
        error = s.error();
        continue;
      }
      counter += len;
      have = len;
      resume = true;
    }

    if (have < size) {
      PartSink sink(part, size, sha, have, resume, cancel, counter, limiter, env);
      std::vector<std::string> headers;
      if (resume) headers.push_back("Range: bytes=" + std::to_string(have) + "-");
      GetResult r = agent.get(url, headers, sink);
      Status closed = sink.close();
      if (!r.ok() && !sink.overflow) {
        const HttpFailure& f = *r.failure;
        counter -= have;
        if (f.kind == HttpFailure::Kind::Sink && f.detail == kCancelled) return err(kCancelled);
        if (f.kind == HttpFailure::Kind::Body) error = "download interrupted: " + f.detail;
        else error = server_error_text(f);
        continue;
      }
      if (!closed) {
        counter -= have;
        error = closed.error();
        continue;
      }
    } else if (size == 0 && !resume) {
      // Nothing to fetch: the empty content is the whole file.
      File f(open_file(part, false));
      if (!f) {
        error = "disk write failed: " + os_error(errno);
        continue;
      }
    }

    if (have != size || !digest_equals(sha.hex(), sha256)) {
      std::filesystem::remove(part, ec);
      counter -= have;
      error = "file check failed for " + url;
      continue;
    }

    std::filesystem::rename(part, target, ec);
    if (ec) {
      return err("cannot write " + target.string() + " (" + fs_error(ec) + ") \xE2\x80\x94 is the game still running?");
    }
    return file_mtime_ns(target);
  }
  return err(error);
}

}  // namespace mv
