#pragma once
// The launcher's shared state. One per process, created at start-up and
// never replaced. Each field has its own mutex; no two are held at once.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "mv/core/limiter.h"
#include "mv/core/settings.h"

namespace mv {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// Called when a thread that holds one of App's mutexes takes another one.
// Nothing is set by default; tests set one to catch such a place.
using NestedAppLockHandler = void (*)();
inline std::atomic<NestedAppLockHandler> nested_app_lock_handler{nullptr};

// The mutex of one App field. It counts the App mutexes each thread holds,
// so that taking a second one can be reported.
class AppMutex {
 public:
  void lock() {
    note_taken();
    mutex_.lock();
  }
  bool try_lock() {
    if (!mutex_.try_lock()) return false;
    note_taken();
    return true;
  }
  void unlock() {
    mutex_.unlock();
    --held_by_this_thread();
  }

 private:
  static int& held_by_this_thread() {
    static thread_local int held = 0;
    return held;
  }
  static void note_taken() {
    if (held_by_this_thread()++ == 0) return;
    if (auto handler = nested_app_lock_handler.load()) handler();
  }
  std::mutex mutex_;
};

// What a first install that never finished keeps in its folder, or what is
// left of a game whose removal was cut short, as get_info reports it
// (`kept`; game_info.h): measured off the window's thread and kept until a
// job works in the folder again.
struct KeptFigure {
  std::filesystem::path folder;        // measured there
  std::optional<std::uint64_t> bytes;  // none while the measuring runs
  std::uint64_t measuring = 0;         // the measuring that may fill it in
};

struct App {
  explicit App(Settings initial)
      : settings(std::move(initial)), limiter(rate_from_limit(settings.limit_mbps)) {}

  AppMutex settings_mutex;
  Settings settings;

  AppMutex jobs_mutex;
  std::unordered_map<std::string, CancelFlag> jobs;

  AppMutex running_mutex;
  std::unordered_set<std::string> running;

  RateLimiter limiter;

  AppMutex pending_update_mutex;
  std::optional<std::filesystem::path> pending_update;

  AppMutex kept_mutex;
  std::unordered_map<std::string, KeptFigure> kept;
  std::uint64_t kept_measurings = 0;  // measurings started; under kept_mutex
};

}  // namespace mv
