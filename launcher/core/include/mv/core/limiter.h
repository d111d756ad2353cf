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

  // Returns when a chunk of n bytes may be written. Never fails. The bucket
  // holds at most half a second's worth; a chunk larger than that is let
  // through once the bucket is full (the bucket then goes below zero), so
  // the average stays at the rate and no wait is endless.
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
