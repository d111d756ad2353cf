// open_url and open_folder: hand a link or a game's folder to the desktop.
#include <filesystem>
#include <optional>
#include <string_view>

#include "mv/core/catalog.h"
#include "mv/core/commands.h"
#include "mv/platform/fs.h"
#include "mv/platform/opener.h"
#include "mv/base/utf8.h"

namespace mv {

namespace {

// Control characters (C0, DEL, C1) and every Unicode white-space character.
bool is_control_or_space(char32_t c) {
  if (c <= 0x20 || (c >= 0x7F && c <= 0xA0)) return true;
  return c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

}  // namespace

bool is_openable_url(std::string_view url) {
  if (url.substr(0, 8) != "https://") return false;
  for (std::size_t i = 0; i < url.size();) {
    // Control characters and white space could split or extend what the
    // opener sees; quotes could end an argument in a later hand-over.
    const auto c = next_code_point(url, i);
    if (!c || is_control_or_space(*c) || *c == '"' || *c == '\'' || *c == '`') return false;
  }
  return true;
}

Expected<Json> open_url(const std::string& url) {
  if (!is_openable_url(url)) return err("only https links");
  if (auto ec = platform::open_with_desktop(url)) return err(platform::os_error_text(ec));
  return Json(nullptr);
}

Expected<Json> open_folder(App& app, const std::string& id) {
  std::string path;
  {
    std::lock_guard lock(app.settings_mutex);
    auto it = app.settings.games.find(id);
    if (it == app.settings.games.end()) return err("not installed");
    path = it->second.path;
  }
  std::error_code ec;
  // An absolute path can never be taken for an option of the opener.
  const auto folder = path.empty() ? std::filesystem::path() : std::filesystem::absolute(path, ec);
  if (folder.empty() || ec || !std::filesystem::is_directory(folder, ec))
    return err("The game's folder no longer exists.");
  if (auto start_ec = platform::open_with_desktop(folder.string())) return err(platform::os_error_text(start_ec));
  return Json(nullptr);
}

}  // namespace mv
