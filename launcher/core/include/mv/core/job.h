#pragma once
// The job that brings one game folder to exactly the files of one build:
// first install, update, channel switch, resume and repair alike.
// `start_job` (commands.h) accepts an `install` command and starts the job
// on a thread of its own; the pieces below are its steps.
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "mv/core/app.h"
#include "mv/base/expected.h"
#include "mv/core/host.h"
#include "mv/core/index.h"
#include "mv/core/manifest.h"
#include "mv/core/path_check.h"
#include "mv/platform/folder_tree.h"
#include "mv/platform/fs.h"

namespace mv {

// The folder name of a first install: the catalog's folder text with every
// character dropped that is not a letter, a digit, space, "-", "_" or ".".
// A name that ends up empty, all spaces, "." or ".." is replaced by the game
// id cleaned the same way; when that is unusable too the result is the
// sentence "This game has no usable folder name.".
Expected<std::string> install_folder_name(std::string_view folder, std::string_view id);

struct JobRequest {
  std::string id;
  std::string channel;
  std::string manifest;  // address of the channel's manifest
  std::filesystem::path folder;  // the game folder
  bool force = false;            // hash every file, trust no index entry
  // Puts what was written in the game folder on stable storage. Called
  // before the index is saved whenever it vouches for a file that the
  // folder's earlier index did not: a file placed or hashed moments ago may
  // still be only in memory, and after a power cut be of the right size
  // yet hold zeros. While files are downloaded it is also called on a
  // thread of its own after every 64 MiB, so that little is left to write
  // by then.
  std::function<std::error_code(const std::filesystem::path& folder)> flush = platform::sync_file_system;
};

// Runs the whole job on the calling thread and reports progress through
// `host`. Returns the installed build's version or the job's error text
// ("cancelled" when stopped by `cancel`). Once verification has begun every
// ending saves the index of the files known good; when that save (or the
// flush before it) fails the job fails too, with "the game's file index was
// not saved: <error>" (after "<error>; " when it failed anyway). Every file
// placed or found good gets exactly the execute bits the manifest says
// (`exec`, and the game's executable always), gained or lost, without being
// fetched again. Before
// any file is placed the index names every file the job may place; a job
// that ends early keeps the files it did not verify there as unverified
// entries, so the uninstalls find them and no later job trusts them. Files
// the build keeps but no longer lists leave the records first of all
// (release_kept_files), saved at once. A job that completes leaves no
// partial download of the launcher's behind (remove_partials). Does
// not touch App::jobs and emits no mv-done: that is the job thread's
// business.
// A job that ends without completing after it began downloading sets `kept`
// (when given): of the bytes it had to download (`total`), those on disk
// that no later job fetches again: the files it placed and the lengths of
// the partial files left for resuming.
struct KeptBytes {
  std::uint64_t kept = 0;
  std::uint64_t total = 0;
};
Expected<std::string> run_install_job(App& app, Host& host, const JobRequest& request, const CancelFlag& cancel,
                                      KeptBytes* kept = nullptr);

// The paths one job asks about, in normal form (normal_rel_path), each set
// made the first time it is asked for, from any thread:
//   listed: the paths the new build lists;
//   ours:   the launcher's files, the paths the records name and the
//           build's, asked about by a name found on disk: a partial
//           download of one of them is the launcher's, and so is a folder
//           that holds one. Unsafe paths are left out.
// `records` and `build` must outlive the object. `records` may still change
// until `ours` is first asked for: the files a build keeps leave the records
// before anything else happens (release_kept_files).
class JobPaths {
 public:
  JobPaths(const Index& records, const std::vector<MFile>& build) : records_(records), build_(build) {}
  bool listed(std::string_view rel) const { return listed_set().contains(rel); }
  // `rel` is a path found on disk: ours only in the very spelling under
  // which the launcher places a file (is_placed_spelling), never because it
  // reads the same in normal form.
  bool ours(std::string_view rel) const { return is_placed_spelling(rel) && ours_set().contains(rel); }
  // Calls f(normal form) for each folder that holds one of ours.
  template <class F>
  void for_each_folder_of_ours(F f) const {
    folders_of_ours().for_each(f);
  }

 private:
  const NormalPathSet& listed_set() const;
  const NormalPathSet& ours_set() const;
  const NormalPathSet& folders_of_ours() const;

  const Index& records_;
  const std::vector<MFile>& build_;
  mutable std::once_flag listed_made_;
  mutable NormalPathSet listed_;
  mutable std::once_flag ours_made_;
  mutable NormalPathSet ours_;
  mutable std::once_flag folders_made_;
  mutable NormalPathSet folders_;
};

// The game folder `folder` opened for the file steps below, which work in it
// through open folders, never by path. When it cannot be opened (gone, or a
// link) every step in it fails and nothing is touched.
platform::FolderTree open_game_tree(const std::filesystem::path& folder);

// Deletes the files an earlier build installed that `manifest` no longer
// lists (compared in normal form), unless a `keep` entry is a prefix of the
// index's path text or the path is unsafe. A name is removed as itself (a
// link, never what it leads to), as an uninstall removes it; never a folder,
// and never a file reached through a symbolic link.
void remove_stale_files(const platform::FolderTree& tree, const Index& old_index, const Manifest& manifest,
                        const JobPaths& paths);

// Takes out of `records` the files that `manifest` keeps (a `keep` entry is
// a prefix of the path, as for remove_stale_files) but no longer lists: a
// save the game writes where an earlier build shipped one is the player's
// from then on, so no later build's stale removal and no uninstall deletes
// it. Their partial downloads, still the launcher's, are deleted. Returns
// whether any file left the records.
bool release_kept_files(const platform::FolderTree& tree, Index& records, const Manifest& manifest,
                        const JobPaths& paths);

// What each manifest file's name in the game folder `tree` is now, in list
// order, looked at without following a link on the way or at the name
// (platform::FolderTree::stat: a name behind a link is missing); looked at
// by a few threads at once, as a game may list tens of thousands of files.
// All missing when `tree` is not open.
std::vector<platform::FileStat> survey_files(const platform::FolderTree& tree, const Manifest& manifest);
// The same for the folder `folder`, opened here (never through a link).
std::vector<platform::FileStat> survey_files(const std::filesystem::path& folder, const Manifest& manifest);

// The partial downloads of our files (JobPaths::ours) in the game folder now, as
// paths relative to it, found without following a link. A job looks for
// them as it starts, while it verifies, and deletes them when it completes
// (remove_partials), so that a finished game folder holds no partial
// download of the launcher's: its own are all in place by then.
std::vector<std::string> find_partials(const platform::FolderTree& tree, const JobPaths& paths);

// Deletes the partial downloads `found` names that are still there, as
// files (never a folder of that name) and never through a link.
void remove_partials(const platform::FolderTree& tree, const std::vector<std::string>& found);

// Deletes what writes of the game's index cut short by a kill left in its
// .mvlauncher folder (the temporary files beside index.json), as files and
// never through a link: a .mvlauncher that is a link is left alone. Only
// one job works in a game folder at a time, so none is a write under way.
void remove_write_leftovers(const platform::FolderTree& tree);

// Makes room for the file `rel` of a new build, after the files of earlier
// builds were removed (remove_stale_files). A folder standing at its name
// goes when all it holds is empty folders, our files and their partial
// downloads; when anything else is inside (the player's), nothing there is
// touched and the error names it. A file or a link where one of its folders
// goes stays, and the error names it too. `tree` is the game folder
// `folder` opened (open_game_tree); messages name paths in `folder`.
Status make_room_for(const platform::FolderTree& tree, const std::filesystem::path& folder, std::string_view rel,
                     const JobPaths& paths);

// Blocks until every job thread started by start_job has ended (its mv-done
// sent). For hosts that end at the end of their input.
void wait_for_job_threads();

}  // namespace mv
