// Benchmarks of the launcher core's game removal and status query.
//   mv_bench_core_rest uninstall <files> <runs>
//       Uninstall of a game of <files> indexed files in 100 folders beside a
//       sibling folder of the same shape; prints the time of each run and
//       checks that nothing outside the game folder changed. The reference
//       is `rm -rf` of an identical tree.
//   mv_bench_core_rest get_info <games> <calls>
//       get_info through the dispatcher with <games> installed games whose
//       executables exist; prints the time per call.
//   mv_bench_core_rest get_info_unfinished <files> <calls>
//       get_info for one installed game, and for one first install cut short
//       whose records name <files> files (half of them placed, a partial
//       download beside every tenth), side by side: the median of <calls>
//       calls each, and what measuring that install's kept bytes takes.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "mv/core/app.h"
#include "mv/core/commands.h"
#include "mv/core/dispatcher.h"
#include "mv/core/game_info.h"
#include "mv/core/index.h"
#include "stream_host.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// This host discards events, answers every folder request as cancelled, and runs each spawned task
// at once on the calling thread.
class NullHost : public mv::Host {
 public:
  void emit(std::string_view, const mv::Json&) override {}
  void exit_app(int) override {}
  void hide_window() override {}
  void pick_folder(const std::string&, std::function<void(std::optional<std::string>)> done) override {
    done(std::nullopt);
  }
  void spawn_task(std::function<void()> task) override { task(); }
};

fs::path make_temp() {
  std::string templ = (fs::temp_directory_path() / "mv-bench-core-rest-XXXXXX").string();
  // mkdtemp fills in the X's in place and creates the folder; without that folder the benchmark
  // cannot go on.
  if (!::mkdtemp(templ.data())) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  return templ;
}

// Replaces the file's content; write errors are not checked.
void write(const fs::path& p, const std::string& content) {
  std::ofstream(p, std::ios::binary) << content;
}

// <files> small files spread over 100 folders two levels deep.
mv::Index make_tree(const fs::path& root, int files) {
  // For example, i = 105 gives data/d5/f105.bin holding "file 105". Each index entry records size
  // 8 and a hash of 64 'a' characters, whatever the file holds, under version 1.0.0 on channel
  // live.
  mv::Index index;
  index.version = "1.0.0";
  index.channel = "live";
  for (int i = 0; i < files; ++i) {
    const std::string rel = "data/d" + std::to_string(i % 100) + "/f" + std::to_string(i) + ".bin";
    fs::create_directories((root / rel).parent_path());
    write(root / rel, "file " + std::to_string(i));
    index.files[rel] = mv::IdxFile{8, std::string(64, 'a'), 0};
  }
  return index;
}

// Path -> (size, mtime) of everything under root.
std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> snapshot(const fs::path& root) {
  std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> out;
  // Keyed by full path, with folders recorded as size 0, so any added, removed, resized or
  // rewritten entry makes two snapshots differ.
  for (const auto& e : fs::recursive_directory_iterator(root))
    out[e.path().string()] = {e.is_regular_file() ? e.file_size() : 0, e.last_write_time()};
  return out;
}

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

int bench_uninstall(int files, int runs) {
  std::printf("uninstall of a %d-file game (%d runs)\n", files, runs);
  std::vector<double> ours, reference;
  bool untouched = true, removed = true;
  for (int run = 0; run < runs; ++run) {
    // Each run starts from a fresh temporary folder, with XDG_DATA_HOME pointed inside it.
    const fs::path tmp = make_temp();
    ::setenv("XDG_DATA_HOME", (tmp / "data").c_str(), 1);
    const fs::path game = tmp / "games" / "Orbit";
    const fs::path outside = tmp / "games" / "Neighbour";
    const fs::path copy = tmp / "copy";
    // Builds three trees of the same shape: the game with its saved index, a neighbour beside it
    // in the same games folder, and a copy for the rm -rf reference.
    mv::save_index(game, make_tree(game, files));
    make_tree(outside, files);
    make_tree(copy, files);
    const auto before = snapshot(outside);

    // The settings name only this game, at the game folder, as version 1.0.0, with an executable
    // inside the tree.
    mv::Settings settings = mv::Settings::defaults();
    settings.games["orbit"].path = game.string();
    settings.games["orbit"].version = "1.0.0";
    settings.games["orbit"].exe = "data/d0/f0.bin";
    mv::App app(settings);
    // Only the uninstall_game call is timed; the snapshot comparison comes after the timing.
    auto t = Clock::now();
    auto r = mv::uninstall_game(app, "orbit");
    ours.push_back(ms_since(t));
    if (!r) {
      std::printf("  uninstall failed: %s\n", r.error().c_str());
      return 1;
    }
    // Both flags accumulate over the runs, so a single failing run marks the result NO.
    untouched = untouched && snapshot(outside) == before;
    removed = removed && !fs::exists(game);

    t = Clock::now();
    const std::string cmd = "rm -rf '" + copy.string() + "'";
    if (std::system(cmd.c_str()) != 0) std::printf("  rm -rf failed\n");
    reference.push_back(ms_since(t));
    fs::remove_all(tmp);
  }
  // Takes the times by value in order to sort a copy. For an even count, the median is the upper
  // of the two middle values.
  auto report = [](const char* what, std::vector<double> v) {
    std::sort(v.begin(), v.end());
    std::printf("  %-28s median %8.1f ms  min %8.1f ms  max %8.1f ms\n", what, v[v.size() / 2], v.front(),
                v.back());
  };
  report("uninstall_game", ours);
  report("rm -rf (reference)", reference);
  std::printf("  game folder removed: %s; neighbour folder untouched: %s\n", removed ? "yes" : "NO",
              untouched ? "yes" : "NO");
  // Exit status is 1 if any run left the game folder in place or changed the neighbour.
  return removed && untouched ? 0 : 1;
}

int bench_get_info(int games, int calls) {
  const fs::path tmp = make_temp();
  ::setenv("XDG_DATA_HOME", (tmp / "data").c_str(), 1);
  mv::Settings settings = mv::Settings::defaults();
  // Every game has an existing executable at bin/game and the same version, channel, arguments and
  // size, and all games share one App.
  for (int i = 0; i < games; ++i) {
    const std::string id = "game-" + std::to_string(i);
    const fs::path folder = tmp / "games" / id;
    fs::create_directories(folder / "bin");
    write(folder / "bin" / "game", "x");
    auto& g = settings.games[id];
    g.path = folder.string();
    g.channel = "live";
    g.version = "1.2.3";
    g.exe = "bin/game";
    g.exe_args = {"-a", "-b"};
    g.args = "-windowed";
    g.size = 123456789;
  }
  auto app = std::make_shared<mv::App>(settings);
  auto host = std::make_shared<NullHost>();
  std::size_t bytes = 0;
  auto one = [&] {
    mv::invoke_handler(app, host, "get_info", mv::Json::object(), [&](mv::Expected<mv::Json> r) {
      // Keeps the size of the last reply's nlohmann dump, which is reported as the reply size.
      if (r) bytes = r->dump().size();
    });
  };
  for (int i = 0; i < 10; ++i) one();  // warm the file system cache
  const auto t = Clock::now();
  for (int i = 0; i < calls; ++i) one();
  const double total = ms_since(t);
  std::printf("get_info with %d installed games (%d calls)\n", games, calls);
  // For example, 500 calls in 250 ms print 0.500 ms per call and 2000.0 calls/s.
  std::printf("  %.3f ms per call (%.1f calls/s), reply %zu bytes\n", total / calls, calls * 1000.0 / total, bytes);
  fs::remove_all(tmp);
  return 0;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Each call's time in ms; the reply of the last one in `last`.
std::vector<double> time_get_info(const std::shared_ptr<mv::App>& app, const std::shared_ptr<mv::Host>& host,
                                  int calls, mv::Json& last) {
  // Each time spans one whole invoke_handler call.
  std::vector<double> times;
  for (int i = 0; i < calls; ++i) {
    const auto t = Clock::now();
    mv::invoke_handler(app, host, "get_info", mv::Json::object(), [&](mv::Expected<mv::Json> r) {
      if (r) last = std::move(*r);
    });
    times.push_back(ms_since(t));
  }
  return times;
}

int bench_get_info_unfinished(int files, int calls) {
  const fs::path tmp = make_temp();
  ::setenv("XDG_DATA_HOME", (tmp / "data").c_str(), 1);
  const fs::path ready = tmp / "games" / "Ready";
  fs::create_directories(ready / "bin");
  write(ready / "bin" / "game", "x");
  const fs::path half = tmp / "games" / "Half";
  mv::Index records = make_tree(half, files);
  // Even-numbered files are removed and their records replaced by unverified_entry(). With 1000
  // files, 500 are removed, and 100 of those get a .mvpart partial beside them.
  for (int i = 0; i < files; i += 2) {
    const std::string rel = "data/d" + std::to_string(i % 100) + "/f" + std::to_string(i) + ".bin";
    fs::remove(half / rel);
    records.files[rel] = mv::unverified_entry();
    if (i % 10 == 0) write(half / (rel + ".mvpart"), "part");
  }
  // Clearing version and channel leaves the records without a finished install, and the settings
  // below give this game no version either.
  records.version.clear();
  records.channel.clear();
  mv::save_index(half, records);

  // Each App sees a single game, and only an installed game gets a version, an executable and a
  // size.
  auto one_game = [](const std::string& id, const fs::path& folder, bool installed) {
    mv::Settings settings = mv::Settings::defaults();
    auto& g = settings.games[id];
    g.path = folder.string();
    g.channel = "live";
    if (installed) {
      g.version = "1.2.3";
      g.exe = "bin/game";
      g.size = 123456789;
    }
    return std::make_shared<mv::App>(settings);
  };
  // Tasks run on threads of their own, as on the window's task pool.
  auto host = std::make_shared<mv::tools::StreamHost>([](const std::string&) {}, [](int) {});
  auto installed = one_game("ready", ready, true);
  auto unfinished = one_game("half", half, false);

  // Warm the file system cache, and let the figure be measured.
  mv::Json reply;
  time_get_info(installed, host, 10, reply);
  // Polls with single calls every 5 ms until the unfinished game's entry carries kept or 30 s have
  // passed; the last reply tells whether it ever appeared.
  const auto give_up = Clock::now() + std::chrono::seconds(30);
  for (;;) {
    time_get_info(unfinished, host, 1, reply);
    if (reply["games"]["half"].contains("kept") || Clock::now() > give_up) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const bool has_kept = reply["games"]["half"].contains("kept");

  // Takes the median of the timed calls for each App, after both Apps have been warmed.
  const double a = median(time_get_info(installed, host, calls, reply));
  const double b = median(time_get_info(unfinished, host, calls, reply));
  std::vector<double> walks;
  std::uint64_t kept = 0;
  // Makes five direct measurements of the same folder, reported by their median together with the
  // last result's byte count.
  for (int i = 0; i < 5; ++i) {
    const auto t = Clock::now();
    kept = mv::unfinished_install_bytes(half);
    walks.push_back(ms_since(t));
  }
  std::printf("get_info, median of %d calls each\n", calls);
  std::printf("  %-50s %9.3f ms\n", "an installed game", a);
  // The ratio b / a shows how much slower the unfinished game's reply is than the installed
  // game's.
  std::printf("  %-50s %9.3f ms  (%.1fx the installed game's)%s\n",
              ("a first install cut short, " + std::to_string(files) + " recorded files").c_str(), b, b / a,
              has_kept ? "" : "  NO kept figure");
  std::printf("  %-50s %9.3f ms  (%llu bytes)\n", "measuring what it keeps (unfinished_install_bytes)",
              median(walks), static_cast<unsigned long long>(kept));
  // Waits for the host's background tasks to finish before the temporary tree is removed.
  host->wait_for_tasks();
  fs::remove_all(tmp);
  // Exits with 1 when the kept figure never appeared.
  return has_kept ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for a missing or non-numeric count. Every mode needs both counts above 0;
  // otherwise the program prints the usage line and exits with status 2.
  const std::string what = argc > 1 ? argv[1] : "";
  const int a = argc > 2 ? std::atoi(argv[2]) : 0;
  const int b = argc > 3 ? std::atoi(argv[3]) : 0;
  if (what == "uninstall" && a > 0 && b > 0) return bench_uninstall(a, b);
  if (what == "get_info" && a > 0 && b > 0) return bench_get_info(a, b);
  if (what == "get_info_unfinished" && a > 0 && b > 0) return bench_get_info_unfinished(a, b);
  std::fprintf(stderr,
               "usage: mv_bench_core_rest uninstall <files> <runs> | get_info <games> <calls> | "
               "get_info_unfinished <files> <calls>\n");
  return 2;
}
