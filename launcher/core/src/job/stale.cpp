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

namespace mv {
namespace fs = std::filesystem;
namespace {

std::string forward_slashes(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

// A keep entry protects a path when it is a prefix of the path's text; "\"
// and "/" count as the same separator.
bool kept(std::string_view path, const std::vector<std::string>& keep) {
  const std::string slashed = forward_slashes(path);
  return std::any_of(keep.begin(), keep.end(), [&](const std::string& k) {
    return path.starts_with(k) || std::string_view(slashed).starts_with(forward_slashes(k));
  });
}

// True when none of the folders of `rel` (the name `rel` itself too when
// `with_last`) is a symbolic link, so that what is deleted there cannot lie
// outside the game folder.
bool no_link_on_the_way(const fs::path& folder, std::string_view rel, bool with_last = false) {
  if (rel.empty()) return true;
  const auto relative = join_rel_path(folder, rel).lexically_relative(folder);
  if (relative.empty()) return true;
  const auto last = with_last ? relative.end() : std::prev(relative.end());
  fs::path at = folder;
  for (auto it = relative.begin(); it != last; ++it) {
    at /= *it;
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(at, ec))) return false;
  }
  return true;
}

// `rel` + "/" + `name` ("" is the game folder itself).
std::string child_rel(std::string_view rel, std::string_view name) {
  std::string out(rel);
  if (!out.empty()) out.push_back('/');
  out.append(name);
  return out;
}

// True when `name`, in the folder `rel`, is the partial download of a
// recorded file.
bool is_recorded_partial(std::string_view rel, std::string_view name, const RecordedPaths& recorded) {
  return is_partial_name(name) && recorded.names(child_rel(rel, name.substr(0, name.size() - kPartSuffix.size())));
}

// Clears what is the launcher's from the folder `dir` (the game folder's
// `rel`) and everything below it, without following links: the partial
// downloads of recorded files, then each folder that held recorded files
// and is left empty. What the player put there stays, empty folders too.
void clear_ours(const fs::path& dir, const std::string& rel, const RecordedPaths& recorded) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code type_ec;
    if (it->symlink_status(type_ec).type() == fs::file_type::directory) {
      clear_ours(it->path(), child_rel(rel, name), recorded);
    } else if (is_recorded_partial(rel, name, recorded)) {
      (void)platform::remove_non_folder(it->path());
    }
  }
  if (recorded.holds(rel)) fs::remove(dir, ec);  // only succeeds when empty
}

// Calls f(path) for every path of `records` and of `build`.
template <class F>
void for_each_path(const Index& records, const std::vector<MFile>* build, F f) {
  for (const auto& entry : records.files) f(std::string_view(entry.first));
  if (build) {
    for (const auto& file : *build) f(std::string_view(file.path));
  }
}

}  // namespace

const NormalPathSet& RecordedPaths::files() const {
  std::call_once(files_made_, [this] {
    files_ = NormalPathSet(records_.files.size() + (build_ ? build_->size() : 0));
    for_each_path(records_, build_, [this](std::string_view rel) {
      if (is_safe_rel_path(rel)) files_.insert(rel);
    });
  });
  return files_;
}

const NormalPathSet& RecordedPaths::folders() const {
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

void remove_stale_files(const fs::path& folder, const Index& old_index, const Manifest& manifest) {
  NormalPathSet listed(manifest.files.size());
  for (const auto& f : manifest.files) listed.insert(f.path);
  for (const auto& [path, entry] : old_index.files) {
    if (listed.contains(path)) continue;
    if (kept(path, manifest.keep)) continue;
    if (!is_safe_rel_path(path) || !no_link_on_the_way(folder, path)) continue;
    (void)platform::remove_non_folder(join_rel_path(folder, path));
  }
}

bool release_kept_files(const fs::path& folder, Index& records, const Manifest& manifest) {
  if (manifest.keep.empty()) return false;
  std::optional<NormalPathSet> listed;
  bool released = false;
  for (auto it = records.files.begin(); it != records.files.end();) {
    const std::string& path = it->first;
    if (!kept(path, manifest.keep)) {
      ++it;
      continue;
    }
    if (!listed) {
      listed.emplace(manifest.files.size());
      for (const auto& f : manifest.files) listed->insert(f.path);
    }
    if (listed->contains(path)) {
      ++it;
      continue;
    }
    // Its partial download, if any, is still the launcher's.
    if (is_safe_rel_path(path) && no_link_on_the_way(folder, path)) {
      (void)platform::remove_non_folder(partial_path(join_rel_path(folder, path)));
    }
    it = records.files.erase(it);
    released = true;
  }
  return released;
}

std::vector<std::string> find_partials(const fs::path& folder, const RecordedPaths& recorded) {
  std::vector<std::string> found;
  auto sweep = [&](std::string_view rel) {
    if (!no_link_on_the_way(folder, rel, true)) return;
    // Only the rare partial names are looked at further.
    (void)platform::for_each_name(join_rel_path(folder, rel), [&](std::string_view name) {
      if (is_recorded_partial(rel, name, recorded)) found.push_back(child_rel(rel, name));
    });
  };
  sweep("");
  recorded.for_each_folder(sweep);
  return found;
}

void remove_partials(const fs::path& folder, const std::vector<std::string>& found) {
  for (const auto& rel : found) {
    if (no_link_on_the_way(folder, rel, false)) (void)platform::remove_non_folder(join_rel_path(folder, rel));
  }
}

Status make_room_for(const fs::path& folder, std::string_view rel, const RecordedPaths& recorded) {
  constexpr std::string_view kNotOurs = ", and the launcher only removes files it placed";
  const fs::path target = join_rel_path(folder, rel);
  const fs::path relative = target.lexically_relative(folder);
  fs::path at = folder;
  std::error_code ec;
  for (auto it = relative.begin(); it != relative.end() && std::next(it) != relative.end(); ++it) {
    at /= *it;
    const auto st = fs::symlink_status(at, ec);
    if (st.type() == fs::file_type::not_found) break;  // made when the file is placed
    if (st.type() == fs::file_type::directory) continue;
    if (st.type() == fs::file_type::symlink && fs::is_directory(fs::status(at, ec))) continue;
    return err("cannot place " + target.string() + ": the file " + at.string() + " is in the way" +
               std::string(kNotOurs));
  }
  if (fs::symlink_status(target, ec).type() != fs::file_type::directory) return {};
  clear_ours(target, normal_rel_path(rel), recorded);
  if (!fs::exists(fs::symlink_status(target, ec))) return {};
  // What is left inside is the player's: name it (a file when there is
  // one, else a folder).
  fs::path inside = target;
  for (fs::recursive_directory_iterator walk(target, ec), end; !ec && walk != end; walk.increment(ec)) {
    inside = walk->path();
    if (walk->symlink_status(ec).type() != fs::file_type::directory) break;
  }
  if (inside == target) {
    return err("cannot place " + target.string() + ": the folder " + target.string() + " is in the way" +
               std::string(kNotOurs));
  }
  return err("cannot place " + target.string() + ": the folder there holds " + inside.string() +
             std::string(kNotOurs));
}

}  // namespace mv
