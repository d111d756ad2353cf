// Index write and read of a large game (default 20,000 files): time per
// save_index / load_index and the bytes written, beside nlohmann's own
// lenient parse of the same text for comparison.
// Usage: mv_bench_index [entries=20000] [rounds=20]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "mv/core/index.h"
#include "mv/platform/fs.h"
#include "mv/platform/paths.h"

namespace {

// Calls f rounds times, timing each call on the steady clock, and returns the durations in
// milliseconds sorted ascending, so min and median can be read by position.
template <class F>
std::vector<double> time_rounds(int rounds, F f) {
  std::vector<double> ms;
  for (int i = 0; i < rounds; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms;
}

// Needs a sorted, non-empty vector. The median is the element at size/2, the upper middle for even
// counts (index 10 of 20), and the minimum is the front.
void report(const char* what, const std::vector<double>& ms) {
  double sum = 0;
  for (double v : ms) sum += v;
  std::printf("index: %-34s median %8.2f ms  min %8.2f ms  mean %8.2f ms  (%zu rounds)\n", what, ms[ms.size() / 2],
              ms.front(), sum / static_cast<double>(ms.size()), ms.size());
}

}  // namespace

int main(int argc, char** argv) {
  const int entries = argc > 1 ? std::atoi(argv[1]) : 20000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 20;
  namespace fs = std::filesystem;

  // A fixed seed gives the same digests, sizes and times on every run, so figures can be compared
  // across runs.
  std::mt19937_64 rng(42);
  const char* hex = "0123456789abcdef";
  mv::Index index{"1.4.2", "stable", {}};
  index.files.reserve(static_cast<std::size_t>(entries));
  for (int i = 0; i < entries; ++i) {
    std::string digest(64, '0');
    // Each character takes the low four bits of a draw, giving a 64-character lowercase hex
    // string.
    for (char& c : digest) c = hex[rng() & 15];
    // Paths spread over 97 pack folders by i % 97; the i in the name keeps every path unique, so
    // emplace never drops an entry.
    std::string path = "content/pack" + std::to_string(i % 97) + "/asset_" + std::to_string(i) + ".bin";
    index.files.emplace(std::move(path), mv::IdxFile{rng() % (64ull << 20), std::move(digest),
                                                     1700000000000000000ull + rng() % 1000000000000ull});
  }

  // A suffix from std::random_device keeps runs from sharing one folder.
  const fs::path game = mv::platform::temp_dir() / ("mv-bench-index-" + std::to_string(std::random_device{}()));
  fs::create_directories(game);

  report("save_index (write + fsync + rename)", time_rounds(rounds, [&] { mv::save_index(game, index); }));
  // The size is read after all timed saves; every round writes the same index.
  const auto bytes = fs::file_size(mv::index_path(game));
  mv::Index loaded;
  report("load_index (strict read)", time_rounds(rounds, [&] { loaded = mv::load_index(game); }));
  std::string text;
  (void)mv::platform::read_file(mv::index_path(game), text);
  report("index_to_text only", time_rounds(rounds, [&] { (void)mv::index_to_text(index); }));
  // Summing the member counts makes each timed parse produce a result that is used later, and lets
  // the exit check confirm that each parse saw every entry.
  std::size_t parsed_members = 0;
  report("nlohmann::json::parse (reference)",
         time_rounds(rounds, [&] { parsed_members += mv::Json::parse(text)["files"].size(); }));

  std::printf("index: %d entries, %llu bytes written per save (%.1f bytes/entry), round trip %s\n", entries,
              static_cast<unsigned long long>(bytes), static_cast<double>(bytes) / entries,
              loaded == index ? "equal" : "DIFFERENT");
  // Each round must have counted all entries under "files"; otherwise the program exits with 1 and
  // leaves the folder on disk.
  if (parsed_members != static_cast<std::size_t>(entries) * static_cast<std::size_t>(rounds)) return 1;
  std::error_code ignored;
  fs::remove_all(game, ignored);
  return loaded == index ? 0 : 1;
}
