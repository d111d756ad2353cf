#pragma once
// One running copy per user and identifier. The first process holds a lock
// file and listens on a local socket beside it (Linux: both in
// $XDG_RUNTIME_DIR); a later process hands its command line and working
// folder to the first and ends. The lock belongs to the process: a killed
// holder releases it, and a stale socket file is replaced by the next holder.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace mv::platform {

struct HandOver {
  std::vector<std::string> args;
  std::string cwd;
};

class InstanceGuard {
 public:
  virtual ~InstanceGuard() = default;
  // Deliver every later start's hand-over to `on_hand_over`, called on a
  // private thread. A start that comes earlier waits for this (up to its
  // hand-over timeout).
  virtual void listen(std::function<void(HandOver)> on_hand_over) = 0;
};

struct InstanceResult {
  enum class Kind {
    kFirst,       // `guard` holds the instance; keep it for the process's life
    kHandedOver,  // another copy runs and took our hand-over
    kUnreachable, // another copy holds the lock but did not answer
    kFailed,      // the lock could not be used at all (see `error`)
  };
  Kind kind = Kind::kFailed;
  std::unique_ptr<InstanceGuard> guard;
  std::string error;
};

struct InstanceOptions {
  std::string id;                 // e.g. "com.morvanta.launcher"
  std::filesystem::path dir;      // empty: runtime_dir() of paths.h
  // When another copy holds the lock, wait up to this long for it to end
  // before handing over (a restart after a self-update).
  std::chrono::milliseconds wait_for_lock{0};
  // How long a hand-over may take before the other copy counts as unreachable.
  std::chrono::milliseconds hand_over_timeout{3000};
};

InstanceResult acquire_instance(const InstanceOptions& options, const HandOver& mine);

}  // namespace mv::platform
