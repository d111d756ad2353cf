#include "progress.h"

#include <cmath>

namespace mv::setup {

void emit_setup_progress(const SetupEnv& env, unsigned step, double frac) {
  if (!env.emit) return;
  Json payload = Json::object();
  payload["frac"] = std::isfinite(frac) ? Json(frac) : Json(nullptr);
  payload["step"] = step;
  try {
    env.emit(kProgressEvent, payload);
  } catch (...) {
    // A page that cannot be reached does not stop the work.
  }
}

// A step's time counts from when its start was sent, so that the page sees
// step starts at least kMinStepTime apart however slow the sending is.
void StepPacer::start() {
  emit_setup_progress(env_, 0, 0.0);
  step_started_ = env_.clock->now();
}

void StepPacer::advance(unsigned step) {
  const auto elapsed = env_.clock->now() - step_started_;
  if (elapsed < kMinStepTime) env_.sleeper->sleep_for(kMinStepTime - elapsed);
  emit_setup_progress(env_, step, 0.0);
  step_started_ = env_.clock->now();
}

}  // namespace mv::setup
