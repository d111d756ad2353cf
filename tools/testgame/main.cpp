// testgame: a stand-in game. It writes what it was started with to a record
// file, optionally runs for a while, and exits with a chosen code.
//
// Settings come from the environment so that every command-line argument
// is the launcher's:
//   MV_TESTGAME_RECORD  file to write {"program", "args", "cwd"} to (JSON,
//                       written under a temporary name and renamed)
//   MV_TESTGAME_SLEEP_MS  milliseconds to run before exiting (default 0)
//   MV_TESTGAME_EXIT      exit code (default 0)
// The same can be given as leading options --record=FILE, --sleep-ms=N,
// --exit=N; those are not recorded.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

std::string env_or(const char* name, std::string fallback) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : fallback;
}

}  // namespace

int main(int argc, char** argv) {
  std::string record = env_or("MV_TESTGAME_RECORD", "");
  long sleep_ms = std::strtol(env_or("MV_TESTGAME_SLEEP_MS", "0").c_str(), nullptr, 10);
  int exit_code = static_cast<int>(std::strtol(env_or("MV_TESTGAME_EXIT", "0").c_str(), nullptr, 10));

  int first = 1;
  for (; first < argc; ++first) {
    std::string_view a = argv[first];
    if (a.rfind("--record=", 0) == 0) {
      record = std::string(a.substr(9));
    } else if (a.rfind("--sleep-ms=", 0) == 0) {
      sleep_ms = std::strtol(argv[first] + 11, nullptr, 10);
    } else if (a.rfind("--exit=", 0) == 0) {
      exit_code = static_cast<int>(std::strtol(argv[first] + 7, nullptr, 10));
    } else {
      break;
    }
  }

  if (!record.empty()) {
    nlohmann::json doc;
    doc["program"] = argv[0];
    doc["args"] = std::vector<std::string>(argv + first, argv + argc);
    std::error_code ec;
    doc["cwd"] = std::filesystem::current_path(ec).string();
    doc["pid"] = static_cast<long>(::getpid());
    const std::string tmp = record + ".tmp-" + std::to_string(::getpid());
    {
      std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
      out << doc.dump() << '\n';
      if (!out) {
        std::fprintf(stderr, "testgame: cannot write %s\n", tmp.c_str());
        return 97;
      }
    }
    std::filesystem::rename(tmp, record, ec);
    if (ec) {
      std::fprintf(stderr, "testgame: cannot write %s: %s\n", record.c_str(), ec.message().c_str());
      return 97;
    }
  }
  if (sleep_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(sleep_ms));
  return exit_code;
}
