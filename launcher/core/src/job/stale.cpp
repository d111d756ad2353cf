// Files of earlier builds: removing the ones a new build no longer lists,
// letting go of the ones it keeps, and making room where a new build puts a
// file.
#include <algorithm>
#include <optional>

#include "mv/core/download.h"
#include "mv/core/job.h"
#include "mv/core/path_check.h"

namespace mv {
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

// True when no folder between `folder` and the file named by `rel` is a
// symbolic link (so deleting it cannot reach outside the game folder).
bool no_link_on_the_way(const std::filesystem::path& folder, std::string_view rel) {
  const auto target = join_rel_path(folder, rel);
  std::filesystem::path at = folder;
  const auto relative = target.lexically_relative(folder);
  auto last = std::prev(relative.end());
  for (auto it = relative.begin(); it != last && it != relative.end(); ++it) {
    at /= *it;
    std::error_code ec;
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(at, ec))) return false;
  }
  return true;
}

// A file or a link (the link itself) is removed; a folder never.
void remove_unless_folder(const std::filesystem::path& p) {
  std::error_code ec;
  const auto type = std::filesystem::symlink_status(p, ec).type();
  if (type == std::filesystem::file_type::regular || type == std::filesystem::file_type::symlink) {
    std::filesystem::remove(p, ec);
  }
}

void prune_empty_folders(const std::filesystem::path& dir) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->symlink_status(type_ec).type() == std::filesystem::file_type::directory) prune_empty_folders(it->path());
  }
  std::filesystem::remove(dir, ec);  // only succeeds when empty
}

}  // namespace

void remove_stale_files(const std::filesystem::path& folder, const Index& old_index, const Manifest& manifest) {
  NormalPathSet listed(manifest.files.size());
  for (const auto& f : manifest.files) listed.insert(f.path);
  for (const auto& [path, entry] : old_index.files) {
    if (listed.contains(path)) continue;
    if (kept(path, manifest.keep)) continue;
    if (!is_safe_rel_path(path) || !no_link_on_the_way(folder, path)) continue;
    remove_unless_folder(join_rel_path(folder, path));
  }
}

bool release_kept_files(const std::filesystem::path& folder, Index& records, const Manifest& manifest) {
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
      remove_unless_folder(partial_path(join_rel_path(folder, path)));
    }
    it = records.files.erase(it);
    released = true;
  }
  return released;
}

Status make_room_for(const std::filesystem::path& folder, std::string_view rel) {
  namespace fs = std::filesystem;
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
  prune_empty_folders(target);
  if (!fs::exists(fs::symlink_status(target, ec))) return {};
  // Something that is not the launcher's is left inside: name it.
  fs::path inside = target;
  for (fs::recursive_directory_iterator walk(target, ec), end; !ec && walk != end; walk.increment(ec)) {
    inside = walk->path();
    if (walk->symlink_status(ec).type() != fs::file_type::directory) break;
  }
  return err("cannot place " + target.string() + ": the folder there holds " + inside.string() +
             std::string(kNotOurs));
}

}  // namespace mv
