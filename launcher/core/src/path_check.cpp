// The test every server- or index-supplied path passes before the launcher
// touches the file it names.
#include "mv/core/path_check.h"

#include <algorithm>
#include <string>
#include <system_error>

#include "mv/base/utf8.h"

namespace mv {
namespace fs = std::filesystem;
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Already its own normal form: no "\", no empty component.
bool is_normal(std::string_view rel) {
  // The empty path counts as normal, while a leading or trailing "/" does not: "a/b" is normal,
  // but "/a", "a/", "a\\b" and "a//b" must first go through normal_rel_path.
  if (rel.empty() || rel.front() == '/' || rel.back() == '/') return rel.empty();
  return rel.find('\\') == std::string_view::npos && rel.find("//") == std::string_view::npos;
}

// Both "/" and "\" split, and empty parts are passed on as well: "a//b/" yields "a", "", "b", "",
// and "" yields a single empty part, so each caller decides what an empty part means.
template <class F>
void for_each_component(std::string_view rel, F f) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= rel.size(); ++i) {
    if (i == rel.size() || is_separator(rel[i])) {
      f(rel.substr(start, i - start));
      start = i + 1;
    }
  }
}

// `text` equals `lower` (written in lower case) ignoring ASCII letter case.
bool equals_ignoring_case(std::string_view text, std::string_view lower) {
  // Only ASCII A–Z are folded, so `lower` must already be written in lower case for a match to be
  // possible.
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < lower.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

bool starts_with_index_folder(std::string_view rel) {
  constexpr std::string_view kIndexFolder = ".mvlauncher";
  // substr clamps to the text's length, so a shorter `rel` fails the size check in
  // equals_ignoring_case instead of reading past its end.
  return equals_ignoring_case(rel.substr(0, kIndexFolder.size()), kIndexFolder);
}

bool is_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    // next_code_point moves `i` past a valid sequence; an empty result means malformed UTF-8 and
    // ends the check.
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
    } else if (!next_code_point(s, i)) {
      return false;
    }
  }
  return true;
}

// Where a link finally leads, also when it dangles (a new file would be
// created there). Empty when the chain cannot be followed.
fs::path link_destination(fs::path p) {
  // A chain of more than 40 links, including any loop, gives the empty path.
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    fs::path target = fs::read_symlink(p, ec);
    if (ec) return {};
    // A relative target is read against the link's own folder, and weakly_canonical accepts a
    // final part that does not exist, which is how a dangling link still gets a destination.
    p = fs::weakly_canonical(target.is_absolute() ? target : p.parent_path() / target, ec);
    if (ec) return {};
    if (!fs::is_symlink(fs::symlink_status(p, ec))) return p;
  }
  return {};
}

// Why `rel` may not be joined to a game folder, or "".
std::string_view unsafe_rel_path_fault(std::string_view rel) {
  // The checks run in this order and only the first fault found is reported.
  if (rel.empty()) return "it is empty";
  if (is_separator(rel.front())) return "it begins with a folder separator";
  if (rel.find(':') != std::string_view::npos) return "it holds \":\"";
  if (rel.find('\0') != std::string_view::npos) return "it holds a NUL character";
  bool dot_part = false;
  // The test is per part, so "a..b" passes while "a/../b" and "a\\.\\b" are refused.
  for_each_component(rel, [&](std::string_view part) { dot_part = dot_part || part == "." || part == ".."; });
  if (dot_part) return "a part of it is \".\" or \"..\"";
  if (starts_with_index_folder(rel)) return "it begins with .mvlauncher, the launcher's own folder";
  return {};
}

}  // namespace

bool is_safe_rel_path(std::string_view rel) { return unsafe_rel_path_fault(rel).empty(); }

bool is_partial_name(std::string_view name) {
  // The name must be strictly longer than the suffix, so the bare suffix on its own is not a
  // partial name.
  return name.size() > kPartSuffix.size() && name.ends_with(kPartSuffix);
}

bool ends_in_part_suffix_any_case(std::string_view name) {
  // Unlike is_partial_name, this accepts the bare suffix and any letter case, so a manifest cannot
  // list a name the launcher might mistake for its own partial download.
  return name.size() >= kPartSuffix.size() &&
         equals_ignoring_case(name.substr(name.size() - kPartSuffix.size()), kPartSuffix);
}

std::string_view installable_path_fault(std::string_view rel) {
  // Every fault of is_safe_rel_path is also a fault here, so an installable path is always a safe
  // one.
  if (std::string_view fault = unsafe_rel_path_fault(rel); !fault.empty()) return fault;
  if (!is_utf8(rel)) return "it is not valid UTF-8";
  bool partial = false;
  bool too_long = false;
  for_each_component(rel, [&](std::string_view part) {
    partial = partial || ends_in_part_suffix_any_case(part);
    too_long = too_long || part.size() > kLongestInstallablePart;
  });
  if (partial) return "a part of it ends in .mvpart, the launcher's name for partial downloads";
  if (too_long) {
    // The static is built once on first use and outlives the call, which lets the returned
    // string_view point into it.
    static const std::string text = "a part of it is longer than " + std::to_string(kLongestInstallablePart) +
                                    " bytes, the longest name a game file can have";
    return text;
  }
  return {};
}

bool is_placed_spelling(std::string_view rel) {
  // A name written with "\" is refused even when it is otherwise installable.
  return rel.find('\\') == std::string_view::npos && installable_path_fault(rel).empty();
}

bool is_within(const fs::path& base, const fs::path& p) {
  // This is a comparison of whole parts: "/g/ab" is not within "/g/a". An empty `p`, as
  // link_destination gives on failure, does not lie within a non-empty base.
  auto [b, q] = std::mismatch(base.begin(), base.end(), p.begin(), p.end());
  return b == base.end();
}

std::string_view thing_in_the_way(platform::FileStat::Kind kind) {
  switch (kind) {
    case platform::FileStat::Kind::link: return "a link";
    case platform::FileStat::Kind::regular: return "a file of the player's";
    case platform::FileStat::Kind::folder: return "a folder";
    default: return "neither a file nor a folder";
  }
}

// Empty parts are dropped and "\" becomes "/", so "a\\b//c/" gives "a/b/c".
std::string normal_rel_path(std::string_view rel) {
  std::string out;
  for_each_component(rel, [&](std::string_view part) {
    if (part.empty()) return;
    if (!out.empty()) out.push_back('/');
    out.append(part);
  });
  return out;
}

bool NormalPathSet::insert(std::string_view rel) {
  // A duplicate is reported as false whatever its spelling: after "a/b", inserting "a\\b" finds
  // "a/b" and returns false.
  if (is_normal(rel)) return set_.insert(rel).second;
  std::string normal = normal_rel_path(rel);
  if (set_.contains(normal)) return false;
  // The normal form is kept in made_, and that stored copy is what goes into the set.
  set_.insert(made_.emplace_back(std::move(normal)));
  return true;
}

bool NormalPathSet::contains(std::string_view rel) const {
  return is_normal(rel) ? set_.contains(rel) : set_.contains(normal_rel_path(rel));
}

fs::path join_rel_path(const fs::path& folder, std::string_view rel) {
  fs::path out = folder;
  for_each_component(rel, [&](std::string_view part) {
    if (!part.empty()) out /= fs::path(std::string(part));
  });
  return out;
}

FolderLinkGuard::FolderLinkGuard(const fs::path& folder) {
  std::error_code ec;
  // canonical resolves links in the folder's own path, so later destinations are compared against
  // the real location.
  base_ = fs::canonical(folder, ec);
  if (ec) base_.clear();  // no folder yet: nothing inside it can be a link
}

bool FolderLinkGuard::inside(std::string_view rel, const platform::FileStat* last) {
  if (base_.empty()) return true;
  // Where the final name ends (trailing separators name nothing).
  std::size_t end = rel.size();
  while (end > 0 && is_separator(rel[end - 1])) --end;
  fs::path current = base_;
  std::string prefix;
  bool inside = true;
  bool gone = false;
  for_each_component(rel, [&](std::string_view part) {
    if (!inside || gone || part.empty()) return;
    current /= fs::path(std::string(part));
    if (!prefix.empty()) prefix.push_back('/');
    prefix.append(part);
    // The final part is recognised by where it ends in `rel`, not by its text, so "a/a" treats
    // only the second "a" as final.
    const bool final_name = part.data() + part.size() == rel.data() + end;
    auto known = seen_.find(prefix);
    State state;
    if (known != seen_.end()) {
      state = known->second;
    } else {
      platform::FileStat::Kind kind;
      // When the caller has already looked at the final name, its result is used instead of
      // another look.
      if (final_name && last != nullptr) {
        kind = last->kind;
      } else {
        // The second argument is false and a link comes back as Kind::link, which is what lets the
        // next branch follow it.
        kind = platform::stat_entry(current, false).kind;
      }
      if (kind == platform::FileStat::Kind::missing) {
        state = State::missing;
      } else if (kind == platform::FileStat::Kind::link) {
        // A link whose chain cannot be followed gets an empty destination and so counts as leading
        // outside.
        state = is_within(base_, link_destination(current)) ? State::inside : State::outside;
      } else {
        state = State::inside;
      }
      // Only folders on the way are worth remembering; the final name is
      // looked at once per path anyway.
      if (!final_name) seen_.emplace(prefix, state);
    }
    // Once one name is missing or leads outside, the remaining parts are skipped.
    if (state == State::missing) gone = true;  // nothing below a missing name exists either
    if (state == State::outside) inside = false;
  });
  return inside;
}

bool stays_inside_folder(const fs::path& folder, std::string_view rel) { return FolderLinkGuard(folder).inside(rel); }

std::string plain_folder(std::string_view folder) {
  // Only "/" separates here: "//a/./b/" becomes "/a/b", and "" or "./" becomes ".". ".." parts are
  // kept as they are.
  const bool absolute = !folder.empty() && folder.front() == '/';
  std::string out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= folder.size(); ++i) {
    if (i < folder.size() && folder[i] != '/') continue;
    const std::string_view part = folder.substr(start, i - start);
    start = i + 1;
    if (part.empty() || part == ".") continue;
    if (absolute || !out.empty()) out.push_back('/');
    out.append(part);
  }
  if (out.empty()) return absolute ? "/" : ".";
  return out;
}

Expected<std::string> placeable_folder(std::string_view folder, FolderRole role) {
  auto refuse = [&](std::string_view fault) {
    const std::string_view whose = role == FolderRole::games_folder ? "The games folder" : "The game's folder";
    return err(std::string(whose) + " \"" + std::string(folder) + "\" " + std::string(fault));
  };
  std::string plain = plain_folder(folder);
  // plain_folder never returns an empty string, so front() always has a character to read.
  if (plain.front() != '/') return refuse("is not a full path.");
  // ".." is kept by plain_folder, so it is refused here on the cleaned path: "/g/../x" is refused
  // rather than read as "/x".
  for (const auto& part : fs::path(plain)) {
    if (part == "..") return refuse("cannot contain \"..\".");
  }
  // The root folder is refused only as a single game's folder; as the games folder it is accepted.
  if (role == FolderRole::game_folder && plain == "/") return refuse("cannot be the root folder.");
  return plain;
}

std::optional<fs::path> removable_folder(std::string_view stored) {
  auto folder = placeable_folder(stored, FolderRole::game_folder);
  if (!folder) return std::nullopt;
  return fs::path(std::move(*folder));
}

}  // namespace mv
