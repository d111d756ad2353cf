#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "mv/core/limiter.h"

namespace mv {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

// Simulated time: sleeping advances the clock by exactly the time asked.
class FakeTime : public platform::Clock, public platform::Sleeper {
 public:
  std::chrono::steady_clock::time_point now() override { return t; }
  void sleep_for(nanoseconds d) override {
    sleeps.push_back(d);
    t += d;
    if (on_sleep) on_sleep();
  }
  void advance(nanoseconds d) { t += d; }

  std::chrono::steady_clock::time_point t{std::chrono::seconds(1000)};
  std::vector<nanoseconds> sleeps;
  std::function<void()> on_sleep;
};

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kChunk = 64 * 1024;

TEST(RateLimiter, UnlimitedNeverWaits) {
  FakeTime time;
  RateLimiter limiter(0, time, time);
  for (std::uint64_t n : {std::uint64_t{0}, std::uint64_t{1}, kChunk, std::uint64_t{1} << 40}) limiter.admit(n);
  EXPECT_TRUE(time.sleeps.empty());
}

TEST(RateLimiter, EmptyBucketWaitsForTheChunk) {
  FakeTime time;
  RateLimiter limiter(kMiB, time, time);
  limiter.admit(kChunk);
  ASSERT_EQ(time.sleeps.size(), 1u);
  EXPECT_EQ(time.sleeps[0], 62500us);
}

TEST(RateLimiter, IdleSecondFillsHalfASecondOfBurst) {
  FakeTime time;
  RateLimiter limiter(kMiB, time, time);
  time.advance(1s);
  for (int i = 0; i < 8; ++i) limiter.admit(kChunk);
  EXPECT_TRUE(time.sleeps.empty());
  limiter.admit(kChunk);
  EXPECT_EQ(time.sleeps.size(), 1u);
}

TEST(RateLimiter, WaitsAreClampedBetween5And250Milliseconds) {
  FakeTime time;
  // A 100-byte chunk at 1 MiB/s misses by ~95 us: sleeps the 5 ms floor.
  RateLimiter fast(kMiB, time, time);
  fast.admit(100);
  ASSERT_EQ(time.sleeps.size(), 1u);
  EXPECT_EQ(time.sleeps[0], 5ms);

  // 64 KiB at 128 KiB/s needs 500 ms: two capped sleeps.
  time.sleeps.clear();
  RateLimiter slow(128 * 1024, time, time);
  slow.admit(kChunk);
  ASSERT_EQ(time.sleeps.size(), 2u);
  EXPECT_EQ(time.sleeps[0], 250ms);
  EXPECT_EQ(time.sleeps[1], 250ms);
}

TEST(RateLimiter, SwitchingToUnlimitedReleasesAWaitingChunk) {
  FakeTime time;
  RateLimiter limiter(1024, time, time);
  time.on_sleep = [&] { limiter.rate = 0; };
  limiter.admit(kChunk);
  EXPECT_EQ(time.sleeps.size(), 1u);
  EXPECT_LE(time.sleeps[0], 250ms);
}

TEST(RateLimiter, RaisedLimitAppliesToTheWaitingChunk) {
  FakeTime time;
  RateLimiter limiter(1024, time, time);
  time.on_sleep = [&] { limiter.rate = 100 * kMiB; };
  limiter.admit(kChunk);
  // One capped sleep at the old rate, then the new rate fills it at once.
  EXPECT_EQ(time.sleeps.size(), 1u);
}

// Sustained use averages the rate, also below two chunks per second where a
// chunk never fits in the bucket (it is let through when the bucket is full).
TEST(RateLimiter, SustainedAverageStaysAtTheRate) {
  for (std::uint64_t rate : {kMiB, 2 * kMiB, std::uint64_t{100 * 1024}, std::uint64_t{1000}}) {
    FakeTime time;
    RateLimiter limiter(rate, time, time);
    const auto start = time.t;
    const int chunks = rate >= kMiB ? 400 : 20;
    for (int i = 0; i < chunks; ++i) limiter.admit(kChunk);
    const double seconds = std::chrono::duration<double>(time.t - start).count();
    const double achieved = static_cast<double>(chunks * kChunk) / seconds;
    // The first chunk of a tiny rate passes after half a second's debt is
    // collected; allow for that start-up share.
    EXPECT_NEAR(achieved / static_cast<double>(rate), 1.0, rate >= kMiB ? 0.01 : 0.06) << rate;
    for (auto s : time.sleeps) {
      EXPECT_GE(s, 5ms);
      EXPECT_LE(s, 250ms);
    }
  }
}

}  // namespace
}  // namespace mv
