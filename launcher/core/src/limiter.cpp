// Token bucket: refill by elapsed time, take a chunk when it fits, else
// sleep for the missing part (5 ms to 250 ms) and look again.
#include "mv/core/limiter.h"

#include <algorithm>

namespace mv {

RateLimiter::RateLimiter(std::uint64_t rate_bytes_per_second, platform::Clock& clock, platform::Sleeper& sleeper)
    : rate(rate_bytes_per_second), clock_(clock), sleeper_(sleeper), last_(clock.now()) {}

void RateLimiter::admit(std::uint64_t n) {
  std::uint64_t r = rate.load();
  if (r == 0) return;
  const double need = static_cast<double>(n);
  for (;;) {
    double wait_seconds = 0.0;
    {
      std::lock_guard lock(mutex_);
      const double per_second = static_cast<double>(r);
      const double cap = per_second * 0.5;
      const auto now = clock_.now();
      const double elapsed = std::chrono::duration<double>(now - last_).count();
      if (elapsed > 0.0) tokens_ += elapsed * per_second;
      tokens_ = std::min(tokens_, cap);
      last_ = now;
      // A chunk bigger than the bucket can ever hold passes once the bucket
      // is full and leaves it in debt, which later chunks wait off.
      const double fits_at = std::min(need, cap);
      if (tokens_ >= fits_at) {
        tokens_ -= need;
        return;
      }
      wait_seconds = (fits_at - tokens_) / per_second;
    }
    wait_seconds = std::clamp(wait_seconds, 0.005, 0.25);
    sleeper_.sleep_for(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(wait_seconds)));
    r = rate.load();
    if (r == 0) return;
  }
}

}  // namespace mv
