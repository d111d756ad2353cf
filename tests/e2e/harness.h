#pragma once
// Plumbing for tests that run the launcher's tools as processes: a private
// HOME, child processes with pipes, mvserve on a free loopback port, mvctl
// spoken to in JSON lines, and small file helpers.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace mv::test {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

// A fresh folder that serves as HOME, XDG_DATA_HOME, XDG_CONFIG_HOME and
// XDG_CACHE_HOME of this process (and so of its children); removed at the end.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const fs::path& path() const { return root_; }
  fs::path data() const { return root_ / "data"; }
  fs::path config() const { return root_ / "config"; }
  fs::path launcher_data() const { return data() / "Morvanta" / "Launcher"; }

 private:
  fs::path root_;
};

// Where the built programs are (MV_BIN_DIR, set by CTest).
fs::path bin_dir();
fs::path tool(const std::string& name);

// A child process started without a shell. stdin/stdout are pipes when asked
// for; stderr is inherited. The child is killed (SIGKILL) and reaped when the
// object goes away, unless it has been waited for.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
        bool pipe_stdin = false, bool pipe_stdout = true);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  bool write(const std::string& text);
  void close_stdin();
  // The next line from stdout (without "\n"); nullopt at end of output or when
  // the deadline passes.
  std::optional<std::string> read_line(std::chrono::steady_clock::time_point deadline);
  // Exit code, 128 + signal for a signalled child; nullopt if it did not end in time.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  void kill(int signal);

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
  bool reaped_ = false;
};

// Runs a program to its end; returns its exit code (or -1 on timeout) and
// its stdout.
struct RunResult {
  int code = -1;
  std::string out;
};
RunResult run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout = 60s);

// mvserve serving `root` on 127.0.0.1, a free port, stopping by itself after
// at most `max_seconds`.
class Server {
 public:
  explicit Server(const fs::path& root, std::vector<std::string> extra = {}, int max_seconds = 120);
  int port() const { return port_; }
  std::string url() const;  // "http://127.0.0.1:<port>"
  // GET /__stats: {"requests", "bytes", "gets": {path: n}}.
  Json stats() const;
  std::uint64_t bytes_served() const { return stats().value("bytes", std::uint64_t{0}); }
  // Ends the server at once, as a server that goes away.
  void stop();

 private:
  std::unique_ptr<Child> child_;
  int port_ = 0;
};

// The body of a GET (through curl(1)); empty on failure.
std::string http_get(const std::string& url);

// mvctl with MVLR_SERVER = server. Requests get increasing numeric ids.
class Mvctl {
 public:
  explicit Mvctl(const std::string& server, std::map<std::string, std::string> env = {});
  ~Mvctl();

  // Sends a request and returns its id.
  int send(const std::string& cmd, const Json& args = Json::object());
  // Sends a raw line.
  void send_raw(const std::string& line);
  // Sends a request and waits for its reply line.
  Json call(const std::string& cmd, const Json& args = Json::object(), std::chrono::milliseconds timeout = 30s);
  // Waits for the reply to `id`.
  Json reply(int id, std::chrono::milliseconds timeout = 30s);
  // Waits for the first line matching `pred` that no earlier wait_for
  // returned (each line is handed out once); all lines stay in lines().
  std::optional<Json> wait_for(const std::function<bool(const Json&)>& pred, std::chrono::milliseconds timeout);
  // Waits for the mv-done of game `id` and returns its payload.
  Json wait_done(const std::string& id, std::chrono::milliseconds timeout = 60s);
  // install + wait for mv-done.
  Json install(const std::string& id, const std::string& manifest, bool force = false,
               const std::string& folder = "", const std::string& channel = "live");

  const std::vector<Json>& lines() const { return lines_; }
  std::vector<Json> events(const std::string& name, const std::string& game = "") const;
  Child& child() { return *child_; }
  // Closes stdin and waits for the exit code.
  std::optional<int> finish(std::chrono::milliseconds timeout = 60s);

 private:
  bool pump(std::chrono::steady_clock::time_point deadline);

  std::unique_ptr<Child> child_;
  std::vector<Json> lines_;
  std::set<std::size_t> matched_;  // lines already handed out by wait_for
  int next_id_ = 1;
};

// Files.
void write_file(const fs::path& file, const std::string& bytes);
std::string read_file(const fs::path& file);
// Deterministic pseudo-random bytes.
std::string random_bytes(std::size_t n, std::uint32_t seed);
std::string sha256_hex(const std::string& bytes);
// Every regular file under `root` (relative path with "/" -> content),
// skipping `.mvlauncher` and anything else named in `skip`.
std::map<std::string, std::string> tree(const fs::path& root, const std::vector<std::string>& skip = {".mvlauncher"});

// A hand-made server tree: blobs/<2>/<sha> for each file, the manifest as
// given (files filled from `files` when the manifest has none).
struct GameBuild {
  std::string version = "1.0";
  std::map<std::string, std::string> files;  // path -> content
  std::string exe;
  std::vector<std::string> keep;
  std::set<std::string> exec;  // paths the manifest marks "exec": true
};
// Writes blobs and "<root>/<manifest_rel>"; returns the manifest document.
Json publish_by_hand(const fs::path& root, const std::string& manifest_rel, const GameBuild& build);

// Runs `mvpublish game --out root --src src --id id --version version
// <extra>` and returns its summary line ({"files", "new_blobs", "manifest"…}).
Json mvpublish(const fs::path& root, const fs::path& src, const std::string& id, const std::string& version,
               const std::vector<std::string>& extra = {});

}  // namespace mv::test
