// Files of earlier builds: removing the ones a new build no longer lists,
// letting go of the ones it keeps, clearing the launcher's partial downloads
// and making room where a new build puts a file.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "mv/core/download.h"
#include "mv/core/job.h"
#include "mv/core/path_check.h"
#include "mv/platform/fs.h"
#include "../game_tree.h"

namespace mv {
namespace fs = std::filesystem;
namespace {

std::string forward_slashes(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

// True when a keep entry is a prefix of the path's text ("\" and "/" count
// as the same separator): the build keeps what the game writes there.
bool matches_keep(std::string_view path, const std::vector<std::string>& keep) {
  const std::string slashed = forward_slashes(path);
  return std::any_of(keep.begin(), keep.end(), [&](const std::string& k) {
    return path.starts_with(k) || std::string_view(slashed).starts_with(forward_slashes(k));
  });
}

// `rel` + "/" + `name` ("" is the game folder itself).
std::string child_rel(std::string_view rel, std::string_view name) {
  std::string out(rel);
  if (!out.empty()) out.push_back('/');
  out.append(name);
  return out;
}

// True when `rel`, whose last part is `name`, is the partial download of
// one of our files.
bool is_our_partial(std::string_view rel, std::string_view name, const JobPaths& paths) {
  return is_partial_name(name) && paths.ours(rel.substr(0, rel.size() - kPartSuffix.size()));
}

// Calls f(path) for every path of `records` and of `build`.
template <class F>
void for_each_path(const Index& records, const std::vector<MFile>& build, F f) {
  for (const auto& entry : records.files) f(std::string_view(entry.first));
  for (const auto& file : build) f(std::string_view(file.path));
}

}  // namespace

const NormalPathSet& JobPaths::listed_set() const {
  std::call_once(listed_made_, [this] {
    listed_ = NormalPathSet(build_.size());
    for (const auto& f : build_) listed_.insert(f.path);
  });
  return listed_;
}

const NormalPathSet& JobPaths::ours_set() const {
  std::call_once(ours_made_, [this] {
    ours_ = NormalPathSet(records_.files.size() + build_.size());
    for_each_path(records_, build_, [this](std::string_view rel) {
      if (is_safe_rel_path(rel)) ours_.insert(rel);
    });
  });
  return ours_;
}

const NormalPathSet& JobPaths::folders_of_ours() const {
  std::call_once(folders_made_, [this] {
    for_each_path(records_, build_, [this](std::string_view rel) {
      // Most paths lie in the game folder itself: no folder to add, nothing to check.
      std::size_t i = rel.find_first_of("/\\");
      if (i == std::string_view::npos || !is_safe_rel_path(rel)) return;
      for (; i != std::string_view::npos; i = rel.find_first_of("/\\", i + 1)) {
        if (i > 0) folders_.insert(rel.substr(0, i));
      }
    });
  });
  return folders_;
}

void remove_stale_files(const platform::FolderTree& tree, const Index& old_index, const Manifest& manifest,
                        const JobPaths& paths) {
  std::vector<std::string> stale;
  for (const auto& [path, entry] : old_index.files) {
    if (paths.listed(path)) continue;
    if (matches_keep(path, manifest.keep)) continue;
    if (is_safe_rel_path(path)) stale.push_back(normal_rel_path(path));
  }
  if (!stale.empty()) remove_names(tree, std::move(stale));
}

bool release_kept_files(const platform::FolderTree& tree, Index& records, const Manifest& manifest,
                        const JobPaths& paths) {
  if (manifest.keep.empty()) return false;
  std::vector<std::string> partials;
  bool released = false;
  for (auto it = records.files.begin(); it != records.files.end();) {
    const std::string& path = it->first;
    if (!matches_keep(path, manifest.keep) || paths.listed(path)) {
      ++it;
      continue;
    }
    // Its partial download, if any, is still the launcher's (when the
    // launcher could have placed it at all).
    if (std::string normal = normal_rel_path(path); is_safe_rel_path(path) && is_placed_spelling(normal))
      partials.push_back(std::move(normal) + std::string(kPartSuffix));
    it = records.files.erase(it);
    released = true;
  }
  if (!partials.empty()) remove_names(tree, std::move(partials));
  return released;
}

std::vector<std::string> find_partials(const platform::FolderTree& tree, const JobPaths& paths) {
  std::vector<std::string> found;
  auto sweep = [&](std::string_view rel) {
    // Only the rare partial names are looked at further.
    (void)tree.for_each_name(rel, [&](std::string_view name) {
      if (!is_partial_name(name)) return;
      std::string child = child_rel(rel, name);
      if (is_our_partial(child, name, paths)) found.push_back(std::move(child));
    });
  };
  sweep("");
  paths.for_each_folder_of_ours(sweep);
  return found;
}

void remove_partials(const platform::FolderTree& tree, const std::vector<std::string>& found) {
  if (!found.empty()) remove_names(tree, found);
}

Status make_room_for(const platform::FolderTree& tree, const fs::path& folder, std::string_view rel,
                     const JobPaths& paths) {
  constexpr std::string_view kNotOurs = ", and the launcher only removes files it placed; move it away and try again";
  const fs::path target = join_rel_path(folder, rel);
  const std::string normal = normal_rel_path(rel);
  // The folders on the way: made when the file is placed where missing; a
  // file there, or a link (which the job never follows), is in the way.
  for (std::size_t slash = normal.find('/'); slash != std::string::npos; slash = normal.find('/', slash + 1)) {
    const auto kind = tree.stat(std::string_view(normal).substr(0, slash)).kind;
    if (kind == platform::FileStat::Kind::missing) break;
    if (kind == platform::FileStat::Kind::folder) continue;
    return err("cannot place " + target.string() + ": " + join_rel_path(folder, normal.substr(0, slash)).string() +
               " is " + std::string(thing_in_the_way(kind)) + " where a folder of the game goes" + std::string(kNotOurs));
  }
  if (tree.stat(normal).kind != platform::FileStat::Kind::folder) return {};

  // A folder stands where the file goes. Empty folders are no one's data,
  // and our files (recorded or of this build) and their partial downloads
  // are the launcher's: when that is all the folder holds, it goes.
  // Anything else in it is the player's, and then nothing there is touched.
  auto ours = [&](const platform::FolderTree::Entry& e) {
    return e.kind == platform::FileStat::Kind::folder || paths.ours(e.rel) || is_our_partial(e.rel, e.name, paths);
  };
  const auto in_the_way = [&] {
    return err("cannot place " + target.string() + ": the folder " + target.string() + " is in the way" +
               std::string(kNotOurs));
  };
  std::optional<std::string> players;
  if (const auto walked = tree.walk(normal, [&](const platform::FolderTree::Entry& e) {
        if (!players && !ours(e)) players = e.rel;
      })) {
    if (walked.code == std::errc::not_a_directory) return in_the_way();  // not to be looked into: a link
    return err("cannot place " + target.string() + ": cannot open " + join_rel_path(folder, walked.rel).string() +
               ": " + platform::os_error_text(walked.code));
  }
  if (players) {
    return err("cannot place " + target.string() + ": the folder there holds " +
               join_rel_path(folder, *players).string() + std::string(kNotOurs));
  }
  // Each name is judged again as it goes: whatever came meanwhile stays, and
  // so does the folder that holds it.
  (void)tree.walk(normal, [&](const platform::FolderTree::Entry& e) {
    if (ours(e)) (void)e.remove();
  });
  (void)tree.remove_empty_folder(normal);
  if (tree.stat(normal).kind != platform::FileStat::Kind::missing) return in_the_way();
  return {};
}

}  // namespace mv
