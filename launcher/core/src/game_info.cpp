// The launcher's report of one game's local state.
#include "mv/core/game_info.h"

#include <string>
#include <system_error>

#include "mv/core/download.h"
#include "mv/core/index.h"
#include "mv/core/path_check.h"
#include "mv/platform/fs.h"
#include "saturating.h"

namespace mv {
namespace {

std::uint64_t file_bytes(const std::filesystem::path& p) {
  const auto st = platform::stat_entry(p, false);
  return st.kind == platform::FileStat::Kind::regular ? st.size : 0;
}

}  // namespace

std::uint64_t unfinished_install_bytes(const std::filesystem::path& folder) {
  const auto index = read_index(folder);
  if (!index) return 0;
  std::uint64_t kept = 0;
  for (const auto& entry : index->files) {
    if (!is_safe_rel_path(entry.first)) continue;
    const auto file = join_rel_path(folder, entry.first);
    kept = add_saturating(kept, file_bytes(file));
    kept = add_saturating(kept, file_bytes(partial_path(file)));
  }
  return kept;
}

Json game_info(const GameLocal& game, bool measure_kept) {
  bool exists = false;
  if (!game.path.empty() && !game.exe.empty()) {
    std::error_code ec;
    exists = std::filesystem::exists(join_rel_path(game.path, game.exe), ec);
  }
  Json info{{"path", game.path}, {"channel", game.channel}, {"version", game.version},
            {"exists", exists},  {"args", game.args},       {"size", game.size}};
  if (game.removing) info["removing"] = true;
  if (measure_kept && game.version.empty() && !game.path.empty() && !game.removing)
    info["kept"] = unfinished_install_bytes(game.path);
  return info;
}

}  // namespace mv
