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

// Tells the later start that its hand-over was taken (once; later calls do
// nothing). Dropped without being called, the later start is told nothing:
// it waits for the lock instead and becomes the next first copy.
using AcceptHandOver = std::function<void()>;
// Called on the guard's private thread, one hand-over at a time, in order.
using HandOverHandler = std::function<void(HandOver, AcceptHandOver)>;

class InstanceGuard {
 public:
  virtual ~InstanceGuard() = default;
  // The copy is ending: answer no more starts (they wait for the lock
  // instead, and become the next first copy). Returns at once, whatever a
  // later start is doing. The lock is kept until the guard is destroyed.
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
  // unreachable. The running copy answers once it has taken the hand-over,
  // which waits for its window while it starts (minutes on a machine loaded
  // far beyond its cores): the limit only matters for a copy that hangs.
  std::chrono::milliseconds hand_over_timeout{120000};
};

// Becomes the first copy, whose later starts go to `on_hand_over` from the
// moment the lock is held, or hands `mine` over to the running one.
InstanceResult acquire_instance(const InstanceOptions& options, const HandOver& mine, HandOverHandler on_hand_over);

}  // namespace mv::platform
