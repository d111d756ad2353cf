#pragma once
// The launcher's shared state. One per process, created at start-up and
// never replaced. Each field has its own mutex; no two are held at once.
#include <atomic>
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

struct App {
  explicit App(Settings initial)
      : settings(std::move(initial)), limiter(rate_from_limit(settings.limit_mbps)) {}

  std::mutex settings_mutex;
  Settings settings;

  std::mutex jobs_mutex;
  std::unordered_map<std::string, CancelFlag> jobs;

  std::mutex running_mutex;
  std::unordered_set<std::string> running;

  RateLimiter limiter;

  std::mutex pending_update_mutex;
  std::optional<std::filesystem::path> pending_update;
};

}  // namespace mv
