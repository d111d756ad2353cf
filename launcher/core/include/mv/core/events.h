#pragma once
// The five events the launcher sends to its page, with their payloads.
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mv/base/json.h"

namespace mv::events {

inline constexpr std::string_view kProgress = "mv-progress";
inline constexpr std::string_view kDone = "mv-done";
inline constexpr std::string_view kLaunched = "mv-launched";
inline constexpr std::string_view kExited = "mv-exited";
inline constexpr std::string_view kSelfProgress = "mv-self-progress";

// Phases of a job's progress reports.
inline constexpr std::string_view kChecking = "checking";
inline constexpr std::string_view kVerifying = "verifying";
inline constexpr std::string_view kDownloading = "downloading";

struct Progress {
  std::string id;
  std::string phase;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  double speed = 0.0;  // bytes per second; null on the wire when not finite
  std::uint64_t files = 0;
  std::uint64_t files_total = 0;
  // Downloads wait to try again and no byte came since the last report.
  bool retrying = false;
};

inline Json progress(const Progress& p) {
  return Json{{"id", p.id},
              {"phase", p.phase},
              {"done", p.done},
              {"total", p.total},
              {"speed", std::isfinite(p.speed) ? Json(p.speed) : Json(nullptr)},
              {"files", p.files},
              {"files_total", p.files_total},
              {"retrying", p.retrying}};
}

inline Json done_ok(std::string_view id, std::string_view version) {
  return Json{{"id", id}, {"ok", true}, {"version", version}};
}

// `offline`: the job ended because the server could not be reached.
// `kept` of `total`: the bytes of the job's downloads that are on disk and
// will not be fetched again (both 0 when it ended before downloading).
inline Json done_failed(std::string_view id, bool cancelled, std::string_view error, bool offline,
                        std::uint64_t kept, std::uint64_t total) {
  return Json{{"id", id},       {"ok", false}, {"cancelled", cancelled}, {"error", error},
              {"offline", offline}, {"kept", kept}, {"total", total}};
}

inline Json launched(std::string_view id) { return Json{{"id", id}}; }

// `code` is the game's exit code, or nullopt when waiting for it failed.
inline Json exited(std::string_view id, std::optional<std::int32_t> code) {
  return Json{{"id", id}, {"code", code ? Json(*code) : Json(nullptr)}};
}

inline Json self_progress(std::uint64_t done, std::uint64_t total) {
  return Json{{"done", done}, {"total", total}};
}

}  // namespace mv::events
