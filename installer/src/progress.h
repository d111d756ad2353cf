#pragma once
// The `setup-progress` event and the pacing that keeps every step on the
// page for at least 350 ms.
#include <chrono>

#include "setup.h"

namespace mv::setup {

inline constexpr std::chrono::milliseconds kMinStepTime{350};

// Emits {frac, step}; a fraction that is not finite goes out as null.
void emit_setup_progress(const SetupEnv& env, unsigned step, double frac);

class StepPacer {
 public:
  explicit StepPacer(const SetupEnv& env) : env_(env), step_started_(env.clock->now()) {}
  // Step 0, not paced.
  void start();
  // Waits until the current step has been shown long enough, then
  // announces `step` with fraction 0.
  void advance(unsigned step);

 private:
  const SetupEnv& env_;
  std::chrono::steady_clock::time_point step_started_;
};

}  // namespace mv::setup
