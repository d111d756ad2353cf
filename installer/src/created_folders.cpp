/*
 * Tracks the folders that setup creates. missing_folders lists the folders that do not exist yet,
 * walking from a target upward; add_created_folders merges such lists, without duplicates, into
 * newline-separated text; parse_created_folders reads that text back; remove_empty_folders then
 * deletes the listed folders that are empty, deepest first.
 */
#include "created_folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace mv::setup {

namespace fs = std::filesystem;

std::vector<fs::path> missing_folders(const fs::path& folder) {
  std::vector<fs::path> out;
  // For /a/b/c where only /a exists, the result is /a/b/c, then /a/b, and the walk stops at /a.
  // Because lstat is used, a symlink counts as existing. A relative path yields nothing.
  for (fs::path p = folder.lexically_normal(); p.is_absolute() && p.has_relative_path(); p = p.parent_path()) {
    if (p.filename().empty()) continue;  // a trailing "/"
    struct stat st {};
    if (::lstat(p.c_str(), &st) == 0) break;
    out.push_back(p);
  }
  return out;
}

std::vector<fs::path> parse_created_folders(std::string_view text) {
  std::vector<fs::path> out;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const fs::path line(std::string(text.substr(0, end)));
    // Relative lines and a bare "/" are dropped; empty text gives an empty list.
    if (line.is_absolute() && line.has_relative_path()) out.push_back(line);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return out;
}

std::string add_created_folders(std::string_view text, const std::vector<fs::path>& more) {
  auto folders = parse_created_folders(text);
  for (const auto& f : more)
    if (std::find(folders.begin(), folders.end(), f) == folders.end()) folders.push_back(f);
  std::string out;
  for (const auto& f : folders) out += f.string() + "\n";
  return out;
}

void remove_empty_folders(std::vector<fs::path> folders) {
  auto depth = [](const fs::path& p) { return std::distance(p.begin(), p.end()); };
  // Deepest first, so a child goes before its parent: /a/b/c is removed before /a/b. Folders of
  // equal depth keep their order.
  std::stable_sort(folders.begin(), folders.end(), [&](const fs::path& a, const fs::path& b) { return depth(a) > depth(b); });
  for (const auto& f : folders) ::rmdir(f.c_str());  // only an empty folder goes
}

}  // namespace mv::setup
