// One job from the manifest to a verified game folder: checking, verifying,
// stale removal, up to four download workers, finishing.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "mv/core/download.h"
#include "mv/core/events.h"
#include "mv/core/http.h"
#include "mv/core/job.h"
#include "mv/core/path_check.h"
#include "mv/core/settings.h"
#include "mv/core/sha256.h"
#include "mv/core/url.h"
#include "mv/platform/fs.h"
#include "../quick_records.h"
#include "../saturating.h"

namespace mv {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxWorkers = 4;
constexpr auto kVerifyReportEvery = std::chrono::milliseconds(150);
constexpr auto kDownloadTick = std::chrono::milliseconds(200);
constexpr std::string_view kEmptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// One job: what was asked, and the game folder it works in, opened once.
// Every read and write of the job goes through `tree` (or a handle shared
// from it), never by path and never through a link: what the records vouch
// for and what the figures count lies inside the game folder.
struct JobContext {
  const JobRequest& request;
  platform::FolderTree tree;  // for the job's own thread

  const std::filesystem::path& folder() const { return request.folder; }
};

// What one job's download workers share.
struct Downloads {
  Downloads(App& a, const Manifest& m, const JobPaths& p, const JobContext& j, std::string b, CancelFlag c)
      : app(a), manifest(m), paths(p), job(j), blobs(std::move(b)), cancel(std::move(c)) {}

  App& app;
  const Manifest& manifest;
  const JobPaths& paths;
  const JobContext& job;
  std::string blobs;  // ends in "/"
  CancelFlag cancel;

  std::mutex queue_mutex;
  // Ascending size; taken from the end while it is downloaded, and kept
  // whole for the account of what a stopped job keeps.
  std::vector<MFile> queue;
  std::size_t left = 0;  // queue[0, left) is not taken yet

  std::atomic<std::uint64_t> done_bytes{0};
  std::atomic<std::uint64_t> files_done{0};
  std::atomic<std::uint32_t> waiting{0};  // downloads waiting to try again
  std::atomic<std::size_t> workers_left{0};
  std::mutex ended_mutex;
  std::condition_variable last_worker_ended;

  std::mutex index_mutex;
  Index new_index;

  std::mutex error_mutex;
  std::optional<Error> first_error;
};

// A file the manifest lists as empty needs no request: it is placed empty
// (a digest that is not the empty content's is a manifest fault).
Expected<std::uint64_t> place_listed_empty_file(const std::string& url, const BlobTarget& target,
                                                const MFile& file) {
  if (!digest_equals(kEmptyDigest, file.sha256)) return err("file check failed for " + url);
  return place_empty_file(target);
}

// A verified file gets exactly the execute bits the manifest says (the
// game's executable always has them), changed only when they differ from
// what `st` found. Failures are left to the game's start.
void set_exec_bits(const platform::FolderTree& tree, const MFile& file, const Manifest& manifest,
                   const platform::FileStat& st) {
  const bool wanted = file.exec || file.path == manifest.exe;
  if (wanted != st.executable) (void)tree.set_executable(normal_rel_path(file.path), wanted);
}

constexpr std::string_view kIndexNotSaved = "the game's file index was not saved: ";

// Whether `index` vouches for a file that `earlier` did not vouch for as
// it stands.
bool vouches_beyond(const Index& index, const Index& earlier) {
  for (const auto& [path, entry] : index.files) {
    if (entry == unverified_entry()) continue;
    auto it = earlier.files.find(path);
    if (it == earlier.files.end() || !(it->second == entry)) return true;
  }
  return false;
}

// Saves `index`, once the files it vouches for beyond `earlier` (the
// folder's index when the job began) are on disk.
Status save_index_flushed(const JobContext& job, const Index& index, const Index& earlier) {
  const JobRequest& request = job.request;
  if (request.flush && vouches_beyond(index, earlier)) {
    if (std::error_code ec = request.flush(request.folder)) return err(platform::os_error_text(ec));
  }
  return save_index(job.tree, index);
}

// Flushes the game folder's file system on a thread of its own while the
// download goes on, each time enough was written since the last flush
// began, so that the flush before the index is saved finds little left to
// write. Waits for a flush under way when it goes.
class FlushAlong {
 public:
  explicit FlushAlong(const JobRequest& request) : request_(request) {}
  void written(std::uint64_t done) {
    if (!request_.flush || done < started_at_ + kEvery) return;
    if (running_.valid() && running_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
    started_at_ = done;
    try {
      running_ = std::async(std::launch::async, [this] { (void)request_.flush(request_.folder); });
    } catch (const std::system_error&) {
      // No thread to be had: the flush before the save does it all.
    }
  }

 private:
  static constexpr std::uint64_t kEvery = 64ull << 20;
  const JobRequest& request_;
  std::uint64_t started_at_ = 0;
  std::future<void> running_;
};

// save_index_flushed, whose failure reads "the game's file index was not
// saved: <error>".
// When something other than a folder stands at the index folder's name, the
// error says what.
Status save_records(const JobContext& job, const Index& index, const Index& earlier) {
  if (Status saved = save_index_flushed(job, index, earlier); !saved) {
    std::string why = index_folder_fault(job.tree, job.folder());
    return err(std::string(kIndexNotSaved) + (why.empty() ? saved.error() : why));
  }
  return {};
}

// Ends a job that reached verification without completing: the index of
// the files known good so far is saved, and when that fails the error says
// so (the placed files would otherwise be unknown to a later uninstall).
Error fail_saving_index(const JobContext& job, const Index& index, const Index& earlier, Error failure) {
  if (Status saved = save_records(job, index, earlier); !saved) failure.message += "; " + saved.error();
  return failure;
}

// The records a job leaves when it ends before completing: every file it
// verified or placed, and, unverified, every other path where the launcher
// may have placed a file (the earlier records and what this job queued).
Index unfinished_records(Index verified, const Index& earlier, const std::vector<MFile>& queued) {
  for (const auto& entry : earlier.files) verified.files.try_emplace(entry.first, unverified_entry());
  for (const auto& f : queued) verified.files.try_emplace(f.path, unverified_entry());
  return verified;
}

// Files of earlier records that the completed build does not list and that
// are still in the folder (kept, or not removable) stay on record,
// unverified.
// A file reached only through a link (a folder swapped for one) is not in
// the folder: it leaves the records.
void keep_unlisted_on_record(Index& records, const Index& earlier, const JobPaths& paths,
                             const platform::FolderTree& tree) {
  for (const auto& entry : earlier.files) {
    const std::string& path = entry.first;
    if (records.files.count(path) || !is_safe_rel_path(path) || paths.listed(path)) continue;
    if (tree.stat(normal_rel_path(path)).kind != platform::FileStat::Kind::missing) {
      records.files.emplace(path, unverified_entry());
    }
  }
}

void download_worker(Downloads& d) {
  // The game folder through a handle of this thread's own.
  const platform::FolderTree tree = d.job.tree.share();
  while (!d.cancel->load()) {
    const MFile* taken = nullptr;
    {
      std::lock_guard lock(d.queue_mutex);
      if (d.left == 0) break;
      taken = &d.queue[--d.left];
    }
    const MFile& file = *taken;
    const std::string url = blob_url(d.blobs, file.sha256);
    const BlobTarget target{tree, normal_rel_path(file.path), join_rel_path(d.job.folder(), file.path)};
    const Status room = make_room_for(tree, d.job.folder(), file.path, d.paths);
    DownloadEnv env;
    env.waiting = &d.waiting;
    auto placed = !room           ? Expected<std::uint64_t>(err(room.error()))
                  : file.size == 0 ? place_listed_empty_file(url, target, file)
                                   : download_blob(url, target, file.size, file.sha256, *d.cancel, d.done_bytes,
                                                   d.app.limiter, env);
    if (placed) {
      set_exec_bits(tree, file, d.manifest, platform::FileStat{});  // placed without execute bits
      {
        std::lock_guard lock(d.index_mutex);
        d.new_index.files[file.path] = IdxFile{file.size, file.sha256, *placed};
      }
      d.files_done.fetch_add(1);
      continue;
    }
    if (placed.error() != "cancelled") {
      std::lock_guard lock(d.error_mutex);
      if (!d.first_error) d.first_error = placed.failure();
    }
    d.cancel->store(true);
    break;
  }
  if (d.workers_left.fetch_sub(1) == 1) {
    std::lock_guard lock(d.ended_mutex);
    d.last_worker_ended.notify_all();
  }
}

void emit_progress(Host& host, const events::Progress& p) { host.emit(events::kProgress, events::progress(p)); }

// What get_json followed by manifest_from_value gives, read quickly when
// the document has the usual shape.
Expected<Manifest> read_manifest(const JsonDocument& document) {
  if (auto quick = detail::quick_manifest(document.text)) return std::move(*quick);
  auto value = parse_json_document(document);
  if (!value) return err(value.error());
  return manifest_from_value(*value);
}

// Runs f on a thread of its own; with no thread to be had, here and now.
// The future waits for f when it goes.
template <class F>
auto in_background(F f) -> std::future<decltype(f())> {
  try {
    return std::async(std::launch::async, std::move(f));
  } catch (const std::system_error&) {
    std::promise<decltype(f())> done;
    done.set_value(f());
    return done.get_future();
  }
}

// Of the files a job queued, the bytes on disk that no later job fetches
// again: the files it placed (in `placed`) whole, the others' partial files
// as far as they go (a longer one is started over).
std::uint64_t kept_bytes(const platform::FolderTree& tree, const std::vector<MFile>& queued, const Index& placed) {
  std::uint64_t kept = 0;
  for (const auto& f : queued) {
    auto it = placed.files.find(f.path);
    if (it != placed.files.end() && it->second.sha256 == f.sha256) {
      kept = add_saturating(kept, f.size);
      continue;
    }
    const auto part = tree.stat(normal_rel_path(f.path) + std::string(kPartSuffix));
    if (part.kind == platform::FileStat::Kind::regular && part.size <= f.size) kept = add_saturating(kept, part.size);
  }
  return kept;
}

// The last-write time of the regular file `rel`, 0 when unreadable.
std::uint64_t recorded_mtime(const platform::FolderTree& tree, const std::string& rel) {
  const platform::FileStat st = tree.stat(rel);
  return st.kind == platform::FileStat::Kind::regular ? st.mtime_ns : 0;
}

// The channel's manifest, fetched, read and checked.
Expected<Manifest> fetch_manifest(const std::string& address) {
  auto document = get_json_text(address);
  if (!document) return document.failure();
  auto parsed = read_manifest(*document);
  if (!parsed) return err(parsed.error());
  if (auto ok = validate_manifest(*parsed); !ok) return err(ok.error());
  return parsed;
}

// The blob base of `manifest`, ending in "/".
Expected<std::string> blob_base(const Manifest& manifest) {
  auto blobs = resolve_url(manifest.blobs);
  if (!blobs) return err(blobs.error());
  std::string base = std::move(*blobs);
  if (base.empty() || base.back() != '/') base += '/';
  return base;
}

// The game folder opened, when it was there, with the index read through it.
struct OpenedFolder {
  platform::FolderTree tree;
  Index index;
};

OpenedFolder open_folder_and_index(const std::filesystem::path& folder) {
  OpenedFolder opened;
  if (!platform::FolderTree::open(folder, opened.tree)) opened.index = load_index(opened.tree);
  return opened;
}

// Survey: the game folder is made and opened (job.tree) for every read and
// write of the job when it was not yet, and each listed name in it looked
// at without following a link: a name behind a link is missing. An
// executable the build does not place must not lead out of the folder.
Expected<std::vector<platform::FileStat>> survey(JobContext& job, const Manifest& manifest, const JobPaths& paths) {
  const std::filesystem::path& folder = job.folder();
  if (!job.tree.is_open()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (!ec) ec = platform::FolderTree::open(folder, job.tree);
    if (ec) return err("cannot create " + folder.string() + ": " + platform::os_error_text(ec));
  }
  if (!manifest.exe.empty() && !paths.listed(manifest.exe) && !stays_inside_folder(folder, manifest.exe))
    return err("manifest exe path is unsafe");
  return survey_files(job.tree, manifest);
}

// Verification: every listed file the index vouches for is trusted, the
// rest hashed; good files are recorded in d.new_index, the others queued.
// Progress counts against `total`, the build's bytes. False when the job
// was cancelled meanwhile.
bool verify(Downloads& d, Host& host, const JobRequest& request, const std::vector<platform::FileStat>& seen,
            const Index& old_index, std::uint64_t total) {
  const Manifest& manifest = d.manifest;
  const platform::FolderTree& tree = d.job.tree;
  std::uint64_t scanned = 0;
  auto last_report = Clock::now();
  const std::uint64_t files_total = manifest.files.size();

  auto record = [&](const MFile& f, const std::string& rel, const platform::FileStat& st,
                    std::optional<std::uint64_t> mtime) {
    set_exec_bits(tree, f, manifest, st);
    d.new_index.files[f.path] = IdxFile{f.size, f.sha256, mtime ? *mtime : recorded_mtime(tree, rel)};
  };
  for (std::size_t i = 0; i < manifest.files.size(); ++i) {
    const MFile& f = manifest.files[i];
    if (d.cancel->load()) return false;
    // A link at the name is no file of the game's: it is replaced.
    const platform::FileStat& st = seen[i];
    const auto indexed = old_index.files.find(f.path);
    if (st.kind != platform::FileStat::Kind::regular || st.size != f.size) {
      scanned += f.size;
      d.queue.push_back(f);
    } else if (!request.force &&
               index_entry_matches(indexed == old_index.files.end() ? nullptr : &indexed->second, f, st.mtime_ns)) {
      scanned += st.size;
      record(f, {}, st, st.mtime_ns);
    } else {
      const std::string rel = normal_rel_path(f.path);
      Sha256 sha;
      const Status hashed = sha256_update_in(sha, tree, rel, [&](std::size_t n) {
        scanned += n;
        return !d.cancel->load();
      });
      if (!hashed && hashed.error() == "cancelled" && d.cancel->load()) return false;
      if (hashed && sha.hex() == f.sha256) {
        record(f, rel, st, std::nullopt);
      } else {
        d.queue.push_back(f);
      }
    }
    if (Clock::now() - last_report > kVerifyReportEvery) {
      last_report = Clock::now();
      emit_progress(host, {request.id, std::string(events::kVerifying), scanned, total, 0.0, i, files_total});
    }
  }
  return true;
}

// Orders the queue largest first (workers take from its end; among equal
// sizes the later manifest entry first) and gives the bytes to fetch.
std::uint64_t queue_largest_first(Downloads& d) {
  std::stable_sort(d.queue.begin(), d.queue.end(), [](const MFile& a, const MFile& b) { return a.size < b.size; });
  std::uint64_t bytes_total = 0;
  for (const auto& f : d.queue) bytes_total = add_saturating(bytes_total, f.size);
  d.left = d.queue.size();
  return bytes_total;
}

// Placing: `workers` download workers fetch the queue while this thread
// reports progress every tick, until the last of them ends.
void place(Downloads& d, Host& host, const JobRequest& request, std::size_t workers, std::uint64_t bytes_total) {
  const std::uint64_t queued = d.queue.size();
  d.workers_left = workers;
  std::vector<std::thread> threads;
  for (std::size_t k = 0; k < workers; ++k) threads.emplace_back(download_worker, std::ref(d));

  FlushAlong flush_along(request);
  const auto phase_start = Clock::now();
  auto previous_tick = phase_start;
  std::uint64_t previous_done = 0;
  double speed = 0.0;
  while (true) {
    if (d.workers_left.load() == 0) {
      for (auto& w : threads) w.join();
      break;
    }
    {
      // A report every tick; the phase ends as soon as the last worker does.
      std::unique_lock lock(d.ended_mutex);
      d.last_worker_ended.wait_for(lock, kDownloadTick, [&] { return d.workers_left.load() == 0; });
    }
    const std::uint64_t now_done = d.done_bytes.load();
    const auto now = Clock::now();
    const double dt = std::max(std::chrono::duration<double>(now - previous_tick).count(), 0.001);
    previous_tick = now;
    const double instant = now_done > previous_done ? static_cast<double>(now_done - previous_done) / dt : 0.0;
    speed = now - phase_start < std::chrono::seconds(1) ? instant : 0.8 * speed + 0.2 * instant;
    const bool retrying = d.waiting.load() > 0 && now_done <= previous_done;
    emit_progress(host, {request.id, std::string(events::kDownloading), now_done, bytes_total, speed,
                         d.files_done.load(), queued, retrying});
    previous_done = now_done;
    flush_along.written(now_done);
  }
}

// Saving a completed job: the index of the new build (the files an earlier
// build left that are still there stay on it, unverified), then the game's
// record in the settings, with the build's `total` bytes.
Expected<std::string> save_completed(App& app, const JobContext& job, const Manifest& manifest, std::uint64_t total,
                                     const JobPaths& paths, Index new_index, const Index& old_index) {
  const JobRequest& request = job.request;
  new_index.version = manifest.version;
  new_index.channel = request.channel;
  keep_unlisted_on_record(new_index, old_index, paths, job.tree);
  // Nothing changed (an update with nothing to do): the file stays as it is.
  // A build whose index cannot be written is not recorded as installed.
  if (!(new_index == old_index)) {
    if (Status saved = save_records(job, new_index, old_index); !saved) return saved.failure();
  }
  {
    std::lock_guard lock(app.settings_mutex);
    GameLocal& game = app.settings.games[request.id];
    game.channel = request.channel;
    game.version = manifest.version;
    game.exe = manifest.exe;
    game.exe_args = manifest.args;
    game.size = total;
  }
  persist_settings(app);
  return manifest.version;
}

}  // namespace

Expected<std::string> run_install_job(App& app, Host& host, const JobRequest& request, const CancelFlag& cancel,
                                      KeptBytes* kept) {
  const std::filesystem::path& folder = request.folder;
  emit_progress(host, {request.id, std::string(events::kChecking), 0, 0, 0.0, 0, 0});

  // The game folder is opened and its index read through it while the
  // manifest is fetched and checked.
  std::future<OpenedFolder> opening = in_background([&folder] { return open_folder_and_index(folder); });
  auto fetched = fetch_manifest(request.manifest);
  if (!fetched) return fetched.failure();
  const Manifest& manifest = *fetched;
  OpenedFolder opened = opening.get();
  JobContext job{request, std::move(opened.tree)};
  // A folder made only now holds no index yet: nothing to read.
  Index old_index = std::move(opened.index);
  const JobPaths paths(old_index, manifest.files);
  auto seen = survey(job, manifest, paths);
  if (!seen) return seen.failure();
  auto blobs = blob_base(manifest);
  if (!blobs) return blobs.failure();
  // The records are kept only in a folder of the launcher's own.
  if (std::string fault = index_folder_fault(job.tree, folder); !fault.empty())
    return err("cannot keep the game's file index: " + fault);
  const platform::FolderTree& tree = job.tree;
  remove_write_leftovers(tree);

  // Release: files this build keeps but no longer lists leave the records
  // before anything else happens, so that however this job ends they stay
  // the player's.
  if (release_kept_files(tree, old_index, manifest, paths)) {
    if (Status saved = save_records(job, old_index, old_index); !saved) return saved.failure();
  }
  // The partial downloads left by earlier jobs are looked for while this one
  // verifies; it deletes them if it completes.
  std::future<std::vector<std::string>> partials_found =
      in_background([searched = tree.share(), &paths] { return find_partials(searched, paths); });
  Downloads d{app, manifest, paths, job, std::move(*blobs), cancel};
  d.new_index.version = old_index.version;
  d.new_index.channel = old_index.channel;

  std::uint64_t build_bytes = 0;
  for (const auto& f : manifest.files) build_bytes = add_saturating(build_bytes, f.size);
  if (!verify(d, host, request, *seen, old_index, build_bytes)) {
    return fail_saving_index(job, unfinished_records(d.new_index, old_index, d.queue), old_index, err("cancelled"));
  }
  remove_stale_files(tree, old_index, manifest, paths);

  const std::uint64_t bytes_total = queue_largest_first(d);
  const std::size_t workers = std::min<std::size_t>(d.queue.size(), kMaxWorkers);
  // Before anything is placed, the records name every file this job may
  // place, so that no way of ending it (a kill, a power cut) leaves a file
  // that no uninstall knows of.
  Index placing;
  if (workers > 0) {
    placing = unfinished_records(d.new_index, old_index, d.queue);
    if (Status saved = save_records(job, placing, old_index); !saved) return saved.failure();
    place(d, host, request, workers, bytes_total);
  }

  // Finishing: the workers are joined, their results are ours to read.
  Index new_index = std::move(d.new_index);
  if (d.first_error || cancel->load()) {
    if (kept && workers > 0) *kept = {kept_bytes(tree, d.queue, new_index), bytes_total};
    return fail_saving_index(job, unfinished_records(std::move(new_index), workers > 0 ? placing : old_index, {}),
                             old_index, d.first_error ? *d.first_error : err("cancelled"));
  }
  if (!manifest.exe.empty()) (void)tree.set_executable(normal_rel_path(manifest.exe), true);
  remove_partials(tree, partials_found.get());
  return save_completed(app, job, manifest, build_bytes, paths, std::move(new_index), old_index);
}

}  // namespace mv
