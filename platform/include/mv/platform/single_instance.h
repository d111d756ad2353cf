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
  // Later starts are answered from the moment the lock is held; their
  // hand-overs are kept until this is called, then delivered in order, and
  // every later one as it comes, to `on_hand_over` on a private thread.
  virtual void listen(std::function<void(HandOver)> on_hand_over) = 0;
  // The copy is ending: answer no more starts (they wait for the lock
  // instead, and become the next first copy). The lock is kept until the
  // guard is destroyed. Hand-overs not yet delivered are dropped.
  virtual void stop_accepting() = 0;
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
  // How long a hand-over may take before the other copy counts as
  // unreachable. A running copy answers at once, even while it starts; the
  // time is mostly spent waiting for a copy that is ending, which may be
  // slow on a busy machine.
  std::chrono::milliseconds hand_over_timeout{15000};
};

InstanceResult acquire_instance(const InstanceOptions& options, const HandOver& mine);

}  // namespace mv::platform
