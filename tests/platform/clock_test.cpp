/*
 * Checks that the system clock advances at least as far as a five-millisecond sleep.
 */
#include <gtest/gtest.h>

#include "mv/platform/clock.h"

TEST(SystemClock, IsMonotonicAcrossASleep) {
  auto& clock = mv::platform::system_clock();
  auto before = clock.now();
  mv::platform::system_sleeper().sleep_for(std::chrono::milliseconds(5));
  EXPECT_GE(clock.now() - before, std::chrono::milliseconds(5));
}
