/*
 * A window-less setup environment for the installer tests, built by make_env. Its emit and
 * exit_app callbacks append to a Recorder under that Recorder's mutex; a progress event is stored
 * as its step, its fraction and the time it arrived. FakeProcesses stands in for the launcher's
 * processes, reporting them as running for a set number of polls and counting stop requests.
 */
#pragma once
// A setup environment without a window: events recorded with their time,
// tasks run inline, no launcher running unless a test says so.
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "setup.h"

namespace mv::setup::testing {

struct SeenProgress {
  unsigned step;
  Json frac;
  std::chrono::steady_clock::time_point at;
};

class FakeProcesses : public LauncherProcesses {
 public:
  bool running() override {
    ++polls;
    // Reports running for the first remaining_polls_running polls: with 2 it gives true, true,
    // then false on every later poll.
    return remaining_polls_running-- > 0;
  }
  // Counts polite and forced stop requests separately.
  void stop_all(bool force) override { (force ? forced : asked)++; }
  int remaining_polls_running = 0;  // negative afterwards
  int polls = 0, asked = 0, forced = 0;
};

struct Recorder {
  // Both callbacks lock this before appending, so a test reading the vectors while the setup may
  // still emit should lock it too.
  std::mutex mutex;
  std::vector<SeenProgress> progress;
  std::vector<int> exits;
  std::vector<std::string> other_events;
};

inline std::shared_ptr<SetupEnv> make_env(Recorder& rec, LauncherProcesses& processes, const std::string& image) {
  auto env = std::make_shared<SetupEnv>();
  // rec is captured by reference, so the Recorder must outlive every call to emit or exit_app.
  env->emit = [&rec](std::string_view event, const Json& payload) {
    std::lock_guard lock(rec.mutex);
    if (event == kProgressEvent)
      rec.progress.push_back({payload.at("step").get<unsigned>(), payload.at("frac"), std::chrono::steady_clock::now()});
    else
      rec.other_events.emplace_back(event);
  };
  env->exit_app = [&rec](int code) {
    std::lock_guard lock(rec.mutex);
    rec.exits.push_back(code);
  };
  // The image only points at the caller's string bytes, so that string must stay alive as long as
  // the environment.
  env->image = {reinterpret_cast<const unsigned char*>(image.data()), image.size()};
  env->processes = &processes;
  return env;
}

}  // namespace mv::setup::testing
