// The launcher's own update: check the server's launcher document, download
// the new executable beside the running one, swap the two and restart.
#include "mv/core/self_update.h"

#include <cerrno>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include "mv/core/commands.h"
#include "mv/core/download.h"
#include "mv/core/events.h"
#include "mv/core/http.h"
#include "mv/core/settings.h"
#include "mv/core/sha256.h"
#include "mv/core/url.h"
#include "mv/core/version.h"
#include "mv/core/version_compare.h"
#include "mv/platform/exec_bits.h"
#include "mv/platform/fs.h"
#include "mv/platform/paths.h"
#include "mv/platform/process.h"

namespace fs = std::filesystem;

namespace mv {
namespace {

constexpr std::string_view kLauncherDoc = "/api/v1/launcher.json";

// What this process knows about "<exe>.new": a download is writing it, or
// it was verified against the document it came from and waits to be
// applied.
struct Verified {
  fs::path file;
  std::uint64_t size = 0;
  std::string sha256;
};
struct UpdateFiles {
  std::mutex mutex;
  std::optional<fs::path> downloading;
  std::optional<Verified> verified;
  // The old file of a swap under way: it holds the previous launcher until
  // the swap is over, and a rollback moves it back.
  std::optional<fs::path> swapping_old;
};
UpdateFiles& update_files() {
  static UpdateFiles state;
  return state;
}

// The one download of a new launcher; cleared however the download ends.
class DownloadSlot {
 public:
  explicit DownloadSlot(const fs::path& target) {
    std::lock_guard lock(update_files().mutex);
    if (!update_files().downloading) {
      update_files().downloading = target;
      taken_ = true;
    }
  }
  ~DownloadSlot() {
    if (!taken_) return;
    std::lock_guard lock(update_files().mutex);
    update_files().downloading.reset();
  }
  bool taken() const { return taken_; }

 private:
  bool taken_ = false;
};

// A swap under way, from before the running program is moved aside until
// the last rename of a rollback; cleared however the swap ends.
class SwapInProgress {
 public:
  explicit SwapInProgress(const fs::path& old) {
    std::lock_guard lock(update_files().mutex);
    update_files().swapping_old = old;
  }
  ~SwapInProgress() {
    std::lock_guard lock(update_files().mutex);
    update_files().swapping_old.reset();
  }
  SwapInProgress(const SwapInProgress&) = delete;
  SwapInProgress& operator=(const SwapInProgress&) = delete;
};

const Json* member(const Json& doc, const char* key) {
  if (!doc.is_object()) return nullptr;
  auto it = doc.find(key);
  return it == doc.end() ? nullptr : &*it;
}

std::string unix_seconds() {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
  return std::to_string(s < 0 ? 0 : s);
}

bool is_permission_error(const std::string& text) {
  return text == platform::os_error_text(EACCES) || text == platform::os_error_text(EPERM);
}

// The new file still is what the document promised: same length, same
// digest. Anything else has changed since the download.
Status recheck(const fs::path& file) {
  std::optional<Verified> expected;
  {
    std::lock_guard lock(update_files().mutex);
    expected = update_files().verified;
  }
  if (!expected || expected->file != file) return err("launcher update damaged: not verified by this launcher");
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  if (ec) return err("launcher update damaged: " + platform::os_error_text(ec));
  if (size != expected->size)
    return err("launcher update damaged: " + std::to_string(size) + " bytes instead of " +
               std::to_string(expected->size));
  auto digest = sha256_file(file);
  if (!digest) return err("launcher update damaged: " + digest.error());
  if (!digest_equals(*digest, expected->sha256)) return err("launcher update damaged: checksum mismatch");
  return {};
}

void forget_pending(App& app) {
  {
    std::lock_guard lock(update_files().mutex);
    update_files().verified.reset();
  }
  std::lock_guard lock(app.pending_update_mutex);
  app.pending_update.reset();
}

Expected<fs::path> running_exe() {
  auto exe = platform::current_exe();
  if (exe.empty()) return err(platform::os_error_text(ENOENT));
  return exe;
}

}  // namespace

fs::path update_new_path(const fs::path& exe) {
  fs::path p = exe;
  p += ".new";
  return p;
}

fs::path update_old_path(const fs::path& exe) {
  fs::path p = exe;
  p += ".old";
  return p;
}

void with_update_file_held(const fs::path& file, const std::function<void(bool in_use)>& f) {
  std::lock_guard lock(update_files().mutex);
  const auto& state = update_files();
  f((state.downloading && *state.downloading == file) || (state.verified && state.verified->file == file) ||
    (state.swapping_old && *state.swapping_old == file));
}

Expected<Json> self_update_check_from(std::string_view base) {
  auto doc = get_json(kLauncherDoc, http_agent(), base);
  if (!doc) return err(doc.error());
  const Json* version = member(*doc, "version");
  const std::string offered = version && version->is_string() ? version->get<std::string>() : "0.0.0";
  const Json* mandatory = member(*doc, "mandatory");
  const Json* notes = member(*doc, "notes");
  const Json* size = member(*doc, "size");
  return Json{{"available", is_newer_version(offered, product_version())},
              {"current", product_version()},
              {"mandatory", mandatory && mandatory->is_boolean() && mandatory->get<bool>()},
              {"notes", notes ? *notes : Json(nullptr)},
              {"size", size ? *size : Json(nullptr)},
              {"version", offered}};
}

Expected<Json> self_update_download_for(const std::shared_ptr<App>& app, const std::shared_ptr<Host>& host,
                                        const fs::path& exe, std::string_view base) {
  auto doc = get_json(kLauncherDoc, http_agent(), base);
  if (!doc) return err(doc.error());
  const Json* url = member(*doc, "url");
  if (!url || !url->is_string()) return err("launcher.json has no url");
  auto resolved = resolve_url(url->get<std::string>(), base);
  if (!resolved) return err(resolved.error());
  const Json* sha = member(*doc, "sha256");
  if (!sha || !sha->is_string()) return err("launcher.json has no sha256");
  const Json* size_value = member(*doc, "size");
  if (!size_value || !size_value->is_number_unsigned()) return err("launcher.json has no size");
  const std::uint64_t size = size_value->get<std::uint64_t>();
  const std::string sha256 = sha->get<std::string>();

  const fs::path target = update_new_path(exe);
  // One download at a time: two would share the new file and its partial.
  DownloadSlot slot(target);
  if (!slot.taken()) return err("The launcher update is already downloading.");

  struct Shared {
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> counter{0};
  };
  auto shared = std::make_shared<Shared>();
  const std::atomic<bool> cancel{false};
  RateLimiter limiter(0);

  try {
    std::thread([shared, host, size] {
      while (!shared->stop.load()) {
        host->emit(events::kSelfProgress, events::self_progress(shared->counter.load(), size));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
    }).detach();
  } catch (const std::system_error&) {
    // No progress events then; the download itself still runs.
  }
  auto result = download_blob(*resolved, target, size, sha256, cancel, shared->counter, limiter);
  shared->stop = true;
  if (!result) return err("launcher update failed: " + result.error());

  {
    std::lock_guard lock(update_files().mutex);
    update_files().verified = Verified{target, size, sha256};
  }
  std::lock_guard lock(app->pending_update_mutex);
  app->pending_update = target;
  return Json(nullptr);
}

Expected<Json> self_update_apply_for(const std::shared_ptr<App>& app, const std::shared_ptr<Host>& host,
                                     const fs::path& exe, platform::Sleeper& sleeper) {
  {
    std::lock_guard lock(app->jobs_mutex);
    if (!app->jobs.empty()) return err("Pause or finish the downloads first.");
  }
  std::optional<fs::path> pending;
  {
    std::lock_guard lock(app->pending_update_mutex);
    pending = app->pending_update;
  }
  if (!pending) return err("no update downloaded");
  {
    std::lock_guard lock(update_files().mutex);
    if (update_files().downloading) return err("Wait for the launcher update to finish downloading.");
  }

  // The file may have changed on disk since it was verified; never put an
  // unchecked program in the launcher's place.
  if (auto ok = recheck(*pending); !ok) {
    std::error_code ec;
    fs::remove(*pending, ec);
    forget_pending(*app);
    return err(ok.error());
  }
  if (auto ec = platform::make_executable(*pending))
    return err("cannot install the new launcher: " + platform::os_error_text(ec));

  fs::path old = update_old_path(exe);
  std::error_code ec;
  if (fs::exists(fs::symlink_status(old, ec))) {
    if (fs::is_directory(fs::symlink_status(old, ec)) || !fs::remove(old, ec) || ec) {
      old = exe;
      old += ".old-" + unix_seconds();
    }
  }
  // The start-up clean-up keeps its hands off the old file meanwhile.
  SwapInProgress swap(old);

  if (auto moved = rename_with_retry(exe, old, sleeper); !moved) {
    if (is_permission_error(moved.error()))
      return err("The system won't let the launcher replace itself in " + exe.parent_path().string() + " (" +
                 moved.error() + "). Move MorvantaLauncher to a folder you own (e.g. your home folder) and try again.");
    return err("cannot replace the launcher: " + moved.error());
  }
  // From here on every failure puts the previous launcher back in place, so
  // the player is never left without one.
  if (auto moved = rename_with_retry(*pending, exe, sleeper); !moved) {
    (void)rename_with_retry(old, exe, sleeper);
    return err("cannot install the new launcher: " + moved.error());
  }
  std::error_code cwd_ec;
  const fs::path cwd = fs::current_path(cwd_ec);
  if (auto started = platform::start_detached(exe, {"--after-update", old.string()}, cwd)) {
    // The new program does not start here; it would not start from a
    // shortcut either. Back to the previous one, the new file kept pending.
    if (rename_with_retry(exe, *pending, sleeper)) (void)rename_with_retry(old, exe, sleeper);
    return err(platform::os_error_text(started));
  }
  host->exit_app(0);
  return Json(nullptr);
}

Expected<Json> self_update_check(App&) { return self_update_check_from(server_base_url()); }

Expected<Json> self_update_download(const std::shared_ptr<App>& app, const std::shared_ptr<Host>& host) {
  auto exe = running_exe();
  if (!exe) return err(exe.error());
  return self_update_download_for(app, host, *exe, server_base_url());
}

Expected<Json> self_update_apply(const std::shared_ptr<App>& app, const std::shared_ptr<Host>& host) {
  auto exe = running_exe();
  if (!exe) return err(exe.error());
  return self_update_apply_for(app, host, *exe);
}

}  // namespace mv
