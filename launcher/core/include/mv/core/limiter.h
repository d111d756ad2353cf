#pragma once
// Token bucket shared by every game download.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

#include "mv/platform/clock.h"

namespace mv {

class RateLimiter {
 public:
  explicit RateLimiter(std::uint64_t rate_bytes_per_second = 0,
                       platform::Clock& clock = platform::system_clock(),
                       platform::Sleeper& sleeper = platform::system_sleeper());

  // Returns when a chunk of n bytes may be written. Never fails.
  void admit(std::uint64_t n);

  // Bytes per second, 0 = unlimited. Read and stored without the mutex.
  std::atomic<std::uint64_t> rate;

 private:
  platform::Clock& clock_;
  platform::Sleeper& sleeper_;
  std::mutex mutex_;
  std::chrono::steady_clock::time_point last_;
  double tokens_ = 0.0;
};

}  // namespace mv
