// settings.json: defaults, the exact written text, the reader, and the
// start-up load that keeps an unreadable file instead of overwriting it.
#include "mv/core/settings.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "mv/core/app.h"
#include "mv/core/upkeep.h"
#include "mv/platform/fs.h"
#include "mv/platform/paths.h"
#include "mv/base/record_reader.h"

namespace mv {
namespace fs = std::filesystem;
namespace {

// Far beyond any real settings file; keeps a runaway file from filling memory.
constexpr std::uint64_t kMaxSettingsBytes = 64ull << 20;

// The order matches the fields in settings_from_value; "games" sits at place 9, which
// settings_duplicate_is_error relies on for the array form.
constexpr std::string_view kSettingsKeys[] = {"install_root", "limit_mbps",   "auto_update",  "pause_while_playing",
                                              "on_launch",    "autostart",    "reduce_motion", "read_notices",
                                              "channels",     "games"};
// Includes "removing", which read_game reads outside read_record.
constexpr std::string_view kGameKeys[] = {"path", "channel", "version", "exe", "exe_args", "args", "size", "removing"};

// Reads the seven shared fields through read_record, which takes the object or the array form,
// then the removal mark, which only the object form can carry.
Expected<GameLocal> read_game(const Json& v) {
  GameLocal g;
  Status s = detail::read_record(v, "the game record",
                                 {{"path", false, detail::into(g.path, json::read_string)},
                                  {"channel", false, detail::into(g.channel, json::read_string)},
                                  {"version", false, detail::into(g.version, json::read_string)},
                                  {"exe", false, detail::into(g.exe, json::read_string)},
                                  {"exe_args", false, detail::into(g.exe_args, json::read_string_list)},
                                  {"args", false, detail::into(g.args, json::read_string)},
                                  {"size", false, detail::into(g.size, json::read_u64)}},
                                 detail::ArrayLength::at_most);
  if (!s) return Error{s.error()};
  // The removal mark has a name only: the array form keeps its seven places.
  if (v.is_object()) {
    if (auto it = v.find("removing"); it != v.end()) {
      auto removing = json::read_bool(*it);
      // A "removing" that is present but not a boolean fails the whole game record with the
      // reader's error.
      if (!removing) return Error{removing.error()};
      g.removing = *removing;
    }
  }
  return g;
}

// A field given twice counts only inside the two records: the top level and
// each entry of `games` (object or array form).
bool settings_duplicate_is_error(const json::Path& path, std::string_view key) {
  // An empty path is the top-level object; a path of two is a member inside one entry of games,
  // reached by name or, in array form, as element 9.
  if (path.empty()) return detail::is_one_of(key, kSettingsKeys);
  if (path.size() == 2 && (path[0].is_member("games") || path[0].is_element(9))) return detail::is_one_of(key, kGameKeys);
  return false;
}

// Writes one pretty-printed object member by member: two spaces per level,
// "{}" when it gets no member, the closing brace at the opening line's level.
class PrettyObject {
 public:
  PrettyObject(std::string& out, int level) : out_(out), level_(level) {}
  ~PrettyObject() {
    // With no member written, the object prints "{}" on its key's line and no closing line.
    if (first_) {
      out_ += "{}";
      return;
    }
    out_.push_back('\n');
    indent(level_);
    out_.push_back('}');
  }
  PrettyObject(const PrettyObject&) = delete;
  PrettyObject& operator=(const PrettyObject&) = delete;

  // Starts a member; the caller appends its value.
  std::string& key(std::string_view k) {
    // The first member opens the brace and each later one is preceded by a comma, so no trailing
    // comma can appear.
    out_ += first_ ? "{\n" : ",\n";
    first_ = false;
    indent(level_ + 1);
    json::write_string(out_, k);
    out_ += ": ";
    return out_;
  }
  void text(std::string_view k, std::string_view v) { json::write_string(key(k), v); }
  void raw(std::string_view k, std::string_view v) { key(k) += v; }
  void boolean(std::string_view k, bool v) { raw(k, v ? "true" : "false"); }
  void text_list(std::string_view k, const std::vector<std::string>& list) {
    std::string& out = key(k);
    if (list.empty()) {
      out += "[]";
      return;
    }
    // Example: ["a", "b"] at level 0 gives "[", then each string on its own line indented four
    // spaces, then "]" indented two.
    out += "[\n";
    for (std::size_t i = 0; i < list.size(); ++i) {
      indent(level_ + 2);
      json::write_string(out, list[i]);
      out += i + 1 < list.size() ? ",\n" : "\n";
    }
    indent(level_ + 1);
    out += "]";
  }
  // A nested object opened at this level as a key's value closes its brace in line with that key.
  int member_level() const { return level_ + 1; }

 private:
  void indent(int level) { out_.append(static_cast<std::size_t>(level) * 2, ' '); }
  std::string& out_;
  int level_;
  bool first_ = true;
};

// Map entries sorted by key, so one Settings always gives one text.
template <class Map>
std::vector<typename Map::const_pointer> sorted_entries(const Map& map) {
  std::vector<typename Map::const_pointer> out;
  out.reserve(map.size());
  // Holds pointers into the map instead of copies; they stay valid only while the map is
  // unchanged.
  for (const auto& entry : map) out.push_back(&entry);
  // Keys of a map are unique, so the order is fully determined without a stable sort.
  std::sort(out.begin(), out.end(), [](auto a, auto b) { return a->first < b->first; });
  return out;
}

// Same member order as kGameKeys; the removal mark is written only when set, so an unset mark
// leaves no line.
void write_game(std::string& out, int level, const GameLocal& g) {
  PrettyObject o(out, level);
  o.text("path", g.path);
  o.text("channel", g.channel);
  o.text("version", g.version);
  o.text("exe", g.exe);
  o.text_list("exe_args", g.exe_args);
  o.text("args", g.args);
  o.raw("size", std::to_string(g.size));
  if (g.removing) o.boolean("removing", true);
}

}  // namespace

Settings Settings::defaults() {
  Settings s;
  fs::path home = platform::home_dir();
  // Without a home folder the install root falls back to the temporary folder.
  s.install_root = ((home.empty() ? platform::temp_dir() : home) / "Morvanta Games").string();
  return s;
}

fs::path data_dir_path() {
  fs::path base = platform::data_home();
  if (base.empty()) base = platform::temp_dir();
  return base / "Morvanta" / "Launcher";
}

fs::path data_dir() {
  fs::path dir = data_dir_path();
  std::error_code ignored;
  // A failure to create the folder is ignored here; it shows up later when a file inside it is
  // read or written.
  fs::create_directories(dir, ignored);
  return dir;
}

fs::path settings_path() { return data_dir() / "settings.json"; }

Expected<Settings> settings_from_value(const Json& value) {
  // Starting from defaults means whatever read_record does not set keeps its default value.
  Settings s = Settings::defaults();
  Status st = detail::read_record(
      value, "the settings record",
      {{"install_root", false, detail::into(s.install_root, json::read_string)},
       {"limit_mbps", false, detail::into(s.limit_mbps, json::read_f64)},
       {"auto_update", false, detail::into(s.auto_update, json::read_bool)},
       {"pause_while_playing", false, detail::into(s.pause_while_playing, json::read_bool)},
       {"on_launch", false, detail::into(s.on_launch, json::read_string)},
       {"autostart", false, detail::into(s.autostart, json::read_bool)},
       {"reduce_motion", false, detail::into(s.reduce_motion, json::read_bool)},
       {"read_notices", false, detail::into(s.read_notices, json::read_string_list)},
       {"channels", false, detail::into(s.channels, [](const Json& v) { return detail::read_map<std::string>(v, json::read_string); })},
       {"games", false, detail::into(s.games, [](const Json& v) { return detail::read_map<GameLocal>(v, read_game); })}},
      detail::ArrayLength::at_most);
  if (!st) return Error{st.error()};
  return s;
}

Expected<Settings> settings_from_json(std::string_view text) {
  json::ParseOptions options;
  // Only repeated known keys of the two records are errors; any other repeat follows json::parse's
  // own handling.
  options.duplicate_is_error = settings_duplicate_is_error;
  auto value = json::parse(text, options);
  if (!value) return Error{value.error()};
  return settings_from_value(*value);
}

Json settings_to_value(const Settings& s) {
  Json games = Json::object();
  for (const auto& [id, g] : s.games) {
    games[id] = Json{{"path", g.path},       {"channel", g.channel}, {"version", g.version},
                     {"exe", g.exe},         {"exe_args", g.exe_args}, {"args", g.args},
                     {"size", g.size}};
    if (g.removing) games[id]["removing"] = true;
  }
  Json channels = Json::object();
  for (const auto& [id, c] : s.channels) channels[id] = c;
  return Json{{"install_root", s.install_root},
              {"limit_mbps", std::isfinite(s.limit_mbps) ? Json(s.limit_mbps) : Json(nullptr)},
              {"auto_update", s.auto_update},
              {"pause_while_playing", s.pause_while_playing},
              {"on_launch", s.on_launch},
              {"autostart", s.autostart},
              {"reduce_motion", s.reduce_motion},
              {"read_notices", s.read_notices},
              {"channels", std::move(channels)},
              {"games", std::move(games)}};
}

std::string settings_to_text(const Settings& s) {
  std::string out;
  out.reserve(128);
  {
    PrettyObject o(out, 0);
    o.text("install_root", s.install_root);
    // The number has no PrettyObject helper, so it is written straight into the string that key()
    // returns.
    json::write_double(o.key("limit_mbps"), s.limit_mbps);
    o.boolean("auto_update", s.auto_update);
    o.boolean("pause_while_playing", s.pause_while_playing);
    o.text("on_launch", s.on_launch);
    o.boolean("autostart", s.autostart);
    o.boolean("reduce_motion", s.reduce_motion);
    o.text_list("read_notices", s.read_notices);
    {
      // Each nested object lives in its own block so its destructor writes its closing brace
      // before the outer object's next member starts.
      o.key("channels");
      PrettyObject channels(out, o.member_level());
      for (const auto* entry : sorted_entries(s.channels)) channels.text(entry->first, entry->second);
    }
    {
      o.key("games");
      PrettyObject games(out, o.member_level());
      for (const auto* entry : sorted_entries(s.games)) {
        games.key(entry->first);
        // The game object is opened at the games object's member level, so its braces line up with
        // its id.
        write_game(out, games.member_level(), entry->second);
      }
    }
  }
  return out;
}

std::uint64_t rate_from_limit(double limit_mbps) {
  // One test catches zero, negatives and NaN, since every comparison with NaN is false.
  if (!(limit_mbps > 0.0)) return 0;  // also NaN
  const double bytes = limit_mbps * 1048576.0;
  // This is 2^64; converting a double at or above it to uint64_t is undefined, so it is clamped.
  // Example: 1.5 gives 1572864.
  if (bytes >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(bytes);
}

LoadedSettings load_settings_file(const fs::path& file) {
  LoadedSettings loaded{Settings::defaults(), {}, std::nullopt};
  std::string text;
  std::error_code ec = platform::read_file(file, text, kMaxSettingsBytes);
  // A missing file is the first run: defaults, no problem text, nothing moved.
  if (ec == std::errc::no_such_file_or_directory) return loaded;
  if (ec) {
    loaded.problem = "settings file unreadable: " +
                     (ec == std::errc::file_too_large ? std::string("the file is too large") : platform::os_error_text(ec));
  } else {
    auto parsed = settings_from_json(text);
    if (parsed) {
      loaded.settings = std::move(*parsed);
      return loaded;
    }
    loaded.problem = "settings file invalid: " + parsed.error();
  }
  // An unreadable or invalid file is moved aside instead of being overwritten by the next save;
  // moved_to records the outcome.
  loaded.moved_to = move_aside(file);
  return loaded;
}

LoadedSettings load_settings_at_startup() {
  remove_data_leftovers();
  return load_settings_file(settings_path());
}

Status persist_settings(App& app) {
  std::lock_guard lock(app.settings_mutex);
  // The rate is updated under the settings lock even when the file write below is skipped or
  // fails.
  app.limiter.rate.store(rate_from_limit(app.settings.limit_mbps));
  const fs::path file = settings_path();
  const std::string text = settings_to_text(app.settings);
  // A file that already holds exactly this text is left alone (most jobs
  // and commands change nothing in it).
  std::string on_disk;
  // The read is capped at the new text's size, so a longer file, a missing one or any read error
  // leads to a write.
  if (!platform::read_file(file, on_disk, text.size()) && on_disk == text) return {};
  if (Status written = write_atomic(file, text); !written) return err("cannot save the settings: " + written.error());
  return {};
}

}  // namespace mv
