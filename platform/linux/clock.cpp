/*
 * Serves the Clock and Sleeper interfaces from the steady clock and real thread sleeps; each
 * accessor hands every caller one function-local static, built on first use.
 */
#include "mv/platform/clock.h"

#include <thread>

namespace mv::platform {
namespace {

class SteadyClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
};

class ThreadSleeper final : public Sleeper {
 public:
  void sleep_for(std::chrono::nanoseconds d) override { std::this_thread::sleep_for(d); }
};

}  // namespace

Clock& system_clock() {
  static SteadyClock clock;
  return clock;
}

Sleeper& system_sleeper() {
  static ThreadSleeper sleeper;
  return sleeper;
}

}  // namespace mv::platform
