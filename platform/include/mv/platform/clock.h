#pragma once
// Monotonic time and sleeping, replaceable in tests.
#include <chrono>

namespace mv::platform {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::steady_clock::time_point now() = 0;
};

class Sleeper {
 public:
  virtual ~Sleeper() = default;
  virtual void sleep_for(std::chrono::nanoseconds d) = 0;
};

Clock& system_clock();
Sleeper& system_sleeper();

}  // namespace mv::platform
