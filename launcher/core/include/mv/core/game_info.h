#pragma once
// What get_info reports of one game the launcher knows: its record, and
// what is on disk.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "mv/base/json.h"
#include "mv/core/host.h"
#include "mv/core/settings.h"

namespace mv {

struct App;

// The bytes an install that never finished, or a removal cut short, left in
// `folder`: every file its records name that is in the folder, and the
// partial downloads beside them. 0 when the records are missing or
// unreadable. Reads only; an unreadable record file is left where it is.
// Looks at every recorded file: never on the window's thread (see
// kept_figures).
std::uint64_t unfinished_install_bytes(const std::filesystem::path& folder);

// `GameInfo`: path, channel, version, exists, args, size, and `removing`
// true for a game whose uninstall began and has not completed (the key is
// absent otherwise); `kept`, when given, for a first install that never
// finished (what it keeps) or a game being removed (what is left of it).
Json game_info(const GameLocal& game, std::optional<std::uint64_t> kept);

// The games get_info gives `kept`, with their folders: those of `games`
// with a folder on record and no version (a first install that has not
// finished, or a game being removed after its removal was cut short), in
// whose folder no job works (`working` ids; a job reports for itself).
using KeptWanted = std::vector<std::pair<std::string, std::filesystem::path>>;
KeptWanted kept_wanted(const std::unordered_map<std::string, GameLocal>& games, const std::set<std::string>& working);

// The `kept` figures of `wanted` that are known. One not known yet (or
// known for another folder) is measured on a task of `host`, so that the
// walk never runs on the calling thread, the window's; a later call gives
// it. A figure is kept until a job works in the game's folder (forget_kept,
// keep_kept_after_job): nothing else changes what the folder holds while
// the game is on record as it was measured (an uninstall that runs to its
// end takes the game off the record; one cut short ends with the process).
std::unordered_map<std::string, std::uint64_t> kept_figures(const std::shared_ptr<App>& app, Host& host,
                                                            const KeptWanted& wanted);

// At start-up: starts measuring what every unfinished install keeps and
// what is left of every game being removed, so that the page's first
// get_info finds the figures or finds them soon.
void measure_kept_figures(const std::shared_ptr<App>& app, Host& host);

// A job starts in the game's folder: the figure measured there no longer
// holds, and one being measured is not to be kept.
void forget_kept(App& app, const std::string& id);

// A job in `folder` has ended (called on its thread, before the game leaves
// App::jobs): when the game's first install has still not finished, what it
// keeps is measured here and now, so that get_info gives the figure as soon
// as the page hears of the end; otherwise the figure is forgotten.
void keep_kept_after_job(App& app, const std::string& id, const std::filesystem::path& folder);

}  // namespace mv
