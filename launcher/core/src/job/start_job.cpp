// Accepting an install: refusals, the game folder, and the job thread.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

#include "mv/core/commands.h"
#include "mv/core/events.h"
#include "mv/core/game_info.h"
#include "mv/core/http.h"
#include "mv/core/job.h"
#include "mv/core/path_check.h"
#include "mv/core/settings.h"
#include "mv/base/utf8.h"

#include <unicode/uchar.h>

namespace mv {
namespace {

// Letters and digits in the Unicode sense: the Alphabetic property or a
// number of category Nd, Nl or No, from ICU's tables (not the C library's,
// which depend on the installed locales).
bool is_unicode_alnum(char32_t c) {
  const auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  switch (u_charType(cp)) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

std::string clean_name(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    auto c = next_code_point(text, i);
    if (!c) continue;
    if (*c == ' ' || *c == '-' || *c == '_' || *c == '.' || is_unicode_alnum(*c)) out.append(text.substr(start, i - start));
  }
  return out;
}

bool usable_name(const std::string& name) {
  return name.find_first_not_of(' ') != std::string::npos && name != "." && name != "..";
}

std::string comparable(const std::string& path) {
  auto p = std::filesystem::path(path).lexically_normal();
  if (!p.has_filename() && p.has_parent_path() && p != p.root_path()) p = p.parent_path();
  return p.string();
}

// Job threads still running (their mv-done not yet sent).
std::mutex live_mutex;
std::condition_variable live_changed;
std::size_t live_jobs = 0;

void install_job_thread(std::shared_ptr<App> app, std::shared_ptr<Host> host, JobRequest request,
                        CancelFlag cancel) {
  KeptBytes kept;
  auto result = run_install_job(*app, *host, request, cancel, &kept);
  keep_kept_after_job(*app, request.id, request.folder);
  {
    std::lock_guard lock(app->jobs_mutex);
    app->jobs.erase(request.id);
  }
  if (result) {
    host->emit(events::kDone, events::done_ok(request.id, *result));
  } else {
    const bool cancelled = cancel->load() && result.error() == "cancelled";
    host->emit(events::kDone, events::done_failed(request.id, cancelled, result.error(),
                                                  result.failure().unreachable, kept.kept, kept.total));
  }
  std::lock_guard lock(live_mutex);
  --live_jobs;
  live_changed.notify_all();
}

}  // namespace

Expected<std::string> install_folder_name(std::string_view folder, std::string_view id) {
  std::string name = clean_name(folder);
  if (usable_name(name)) return name;
  name = clean_name(id);
  if (usable_name(name)) return name;
  return err("This game has no usable folder name.");
}

Expected<Json> start_job(const std::shared_ptr<App>& app, const std::shared_ptr<Host>& host, const std::string& id,
                         const std::string& folder, const std::string& channel, const std::string& manifest,
                         bool force) {
  {
    std::lock_guard lock(app->running_mutex);
    if (app->running.contains(id)) return err("Close the game first.");
  }
  CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard lock(app->jobs_mutex);
    if (app->jobs.contains(id)) return err("Already working on this game.");
    app->jobs.emplace(id, cancel);
  }
  auto refuse = [&](std::string text) -> Expected<Json> {
    std::lock_guard lock(app->jobs_mutex);
    app->jobs.erase(id);
    return err(std::move(text));
  };

  // A refusal found under the settings lock is given once that lock is let
  // go: refusing takes the jobs lock.
  std::filesystem::path game_folder;
  std::optional<std::string> refusal;
  {
    std::lock_guard lock(app->settings_mutex);
    auto& games = app->settings.games;
    auto found = games.find(id);
    if (found == games.end() || found->second.path.empty()) {
      auto name = install_folder_name(folder, id);
      auto root = placeable_folder(app->settings.install_root, FolderRole::games_folder);
      if (!root) {
        refusal = root.error();
      } else if (!name) {
        refusal = name.error();
      } else {
        const std::string path = plain_folder((std::filesystem::path(app->settings.install_root) / *name).native());
        const std::string wanted = comparable(path);
        for (const auto& [other_id, other] : games) {
          if (other_id != id && !other.path.empty() && comparable(other.path) == wanted) {
            refusal = "Another game is installed in this folder.";
            break;
          }
        }
        if (!refusal) games[id].path = path;
      }
    }
    // A folder stored by hand is filled only when an uninstall could empty
    // it again.
    if (!refusal) {
      auto placed = placeable_folder(games[id].path, FolderRole::game_folder);
      if (placed) {
        // An install of a game whose removal was cut short takes it back:
        // the job checks what is left in its folder as it would resume a
        // first install, and fetches the rest.
        games[id].removing = false;
        game_folder = *placed;
      } else {
        refusal = placed.error();
      }
    }
  }
  if (refusal) return refuse(std::move(*refusal));
  persist_settings(*app);
  forget_kept(*app, id);

  {
    std::lock_guard lock(live_mutex);
    ++live_jobs;
  }
  std::thread(install_job_thread, app, host, JobRequest{id, channel, manifest, game_folder, force}, cancel).detach();
  return Json(nullptr);
}

void wait_for_job_threads() {
  std::unique_lock lock(live_mutex);
  live_changed.wait(lock, [] { return live_jobs == 0; });
}

}  // namespace mv
