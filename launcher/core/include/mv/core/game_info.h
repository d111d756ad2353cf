#pragma once
// What get_info reports of one game the launcher knows: its record, and
// what is on disk.
#include <cstdint>
#include <filesystem>

#include "mv/base/json.h"
#include "mv/core/settings.h"

namespace mv {

// The bytes an install that never finished left in `folder`: every file its
// records name that is in the folder, and the partial downloads beside them.
// 0 when the records are missing or unreadable. Reads only; an unreadable
// record file is left where it is.
std::uint64_t unfinished_install_bytes(const std::filesystem::path& folder);

// `GameInfo`: path, channel, version, exists, args, size, and `removing`
// true for a game whose uninstall began and has not completed (the key is
// absent otherwise). With `measure_kept` (false while a job works in the
// folder: it reports for itself), a game whose first install has not
// finished (no version, a folder, not being removed) also gets `kept`, its
// unfinished_install_bytes.
Json game_info(const GameLocal& game, bool measure_kept);

}  // namespace mv
