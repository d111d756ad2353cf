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

void StepPacer::start() {
  step_started_ = env_.clock->now();
  emit_setup_progress(env_, 0, 0.0);
}

void StepPacer::advance(unsigned step) {
  const auto elapsed = env_.clock->now() - step_started_;
  if (elapsed < kMinStepTime) env_.sleeper->sleep_for(kMinStepTime - elapsed);
  step_started_ = env_.clock->now();
  emit_setup_progress(env_, step, 0.0);
}

}  // namespace mv::setup
