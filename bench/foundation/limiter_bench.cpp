// Rate limiter accuracy: several threads admit fixed chunks through one
// limiter for a while; prints the achieved rate against the set one.
// Usage: mv_bench_limiter [threads=4] [chunk_bytes=65536] [mib_per_s=2] [seconds=10]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "mv/core/limiter.h"
#include "mv/core/settings.h"

int main(int argc, char** argv) {
  const int threads = argc > 1 ? std::atoi(argv[1]) : 4;
  const std::uint64_t chunk = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 65536;
  const double mib = argc > 3 ? std::atof(argv[3]) : 2.0;
  const double seconds = argc > 4 ? std::atof(argv[4]) : 10.0;

  // The MiB/s figure becomes the byte rate the limiter is built with and that is printed as B/s
  // below.
  const std::uint64_t rate = mv::rate_from_limit(mib);
  mv::RateLimiter limiter(rate);
  // These counters are shared by every worker thread, so they are atomic.
  std::atomic<std::uint64_t> admitted{0};
  std::atomic<std::uint64_t> waits_over_300ms{0};
  const auto start = std::chrono::steady_clock::now();
  // The seconds, given as a double, are converted to a steady_clock duration; 10.0 puts the
  // deadline 10 s after start.
  const auto deadline = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                    std::chrono::duration<double>(seconds));
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      for (;;) {
        const auto before = std::chrono::steady_clock::now();
        // Every thread admits the same chunk size through the one limiter, and the time spent
        // waiting inside admit is measured around the call.
        limiter.admit(chunk);
        const auto after = std::chrono::steady_clock::now();
        // A chunk granted after the deadline is not counted, so admitted holds only bytes granted
        // within the window.
        if (after > deadline) return;
        admitted += chunk;
        if (after - before > std::chrono::milliseconds(300)) ++waits_over_300ms;
      }
    });
  }
  for (auto& w : workers) w.join();
  // elapsed is the set window, not the join time, matching where counting stopped.
  const double elapsed = std::chrono::duration<double>(deadline - start).count();
  // For example, 20971520 bytes admitted over 10 s gives 2097152 B/s, which is 2.000 MiB/s.
  const double achieved = static_cast<double>(admitted.load()) / elapsed;
  std::printf("limiter: %d threads, %llu-byte chunks, set %.0f B/s (%.3f MiB/s), %.1f s\n", threads,
              static_cast<unsigned long long>(chunk), static_cast<double>(rate), mib, elapsed);
  // The last figure is (achieved/set − 1) × 100; 2.02 against a set 2.00 prints +1.00 %.
  std::printf("limiter: achieved %.0f B/s (%.3f MiB/s), achieved/set = %.4f (%+.2f %%)\n", achieved,
              achieved / 1048576.0, achieved / static_cast<double>(rate),
              (achieved / static_cast<double>(rate) - 1.0) * 100.0);
  std::printf("limiter: admits that took over 300 ms (waiters are not queued): %llu\n", static_cast<unsigned long long>(waits_over_300ms.load()));
  return 0;
}
