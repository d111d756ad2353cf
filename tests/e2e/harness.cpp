/*
 * Starts the programs under test as child processes and talks to them. TempHome points HOME and
 * the XDG folders at a fresh temporary folder, and every child spawned afterwards inherits that
 * environment. Child holds the process with optional stdin and stdout pipes and reads its output
 * line by line against deadlines; Server and Mvctl build on it, for mvserve and for mvctl's JSON
 * line protocol. Mvctl keeps every line it has read, so replies and events can be searched after
 * the fact. File helpers write, read, hash and publish builds in the blob layout the tests check.
 */
#include "harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>
#include <thread>
#include <utility>

#include <openssl/evp.h>

extern char** environ;

namespace mv::test {

namespace {

// Every harness failure throws runtime_error, so the current gtest test fails with the message
// instead of the whole process ending.
[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what); }

}  // namespace

TempHome::TempHome() {
  std::string pattern = (fs::temp_directory_path() / "mv-e2e-XXXXXX").string();
  // mkdtemp replaces XXXXXX in place and creates the folder. setenv then changes this whole
  // process, and every child spawned later inherits the change.
  if (!::mkdtemp(pattern.data())) fail("mkdtemp failed");
  root_ = pattern;
  fs::create_directories(data());
  fs::create_directories(config());
  ::setenv("HOME", root_.c_str(), 1);
  ::setenv("XDG_DATA_HOME", data().c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", config().c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
}

TempHome::~TempHome() {
  // The error_code overloads keep the destructor from throwing; the walk stops at the first error.
  std::error_code ec;
  // Files may have been made read-only by a test; give write access back.
  for (auto it = fs::recursive_directory_iterator(root_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // Symlinks are skipped because fs::permissions follows them and could change a target outside
    // root.
    if (!it->is_symlink()) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(root_, ec);
}

fs::path bin_dir() {
  // MV_BIN_DIR decides where mvctl, mvserve and mvpublish are found; when it is unset, the current
  // directory is used.
  const char* dir = std::getenv("MV_BIN_DIR");
  return dir ? fs::path(dir) : fs::current_path();
}

fs::path tool(const std::string& name) { return bin_dir() / name; }

// ---- Child ----

Child::Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env, bool pipe_stdin,
             bool pipe_stdout) {
  int in[2] = {-1, -1}, out[2] = {-1, -1};
  // O_CLOEXEC keeps the pipe ends out of the child except through the dup2 onto 0 and 1. Otherwise
  // the child would hold its own stdin's write end and never see end of input.
  if (pipe_stdin && ::pipe2(in, O_CLOEXEC) != 0) fail("pipe failed");
  if (pipe_stdout && ::pipe2(out, O_CLOEXEC) != 0) fail("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (pipe_stdin) posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  if (pipe_stdout) posix_spawn_file_actions_adddup2(&actions, out[1], 1);

  // The child's environment is this process's environment, with same-named keys from env
  // overriding it.
  std::map<std::string, std::string> all;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) all[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : env) all[k] = v;
  std::vector<std::string> env_text;
  for (const auto& [k, v] : all) env_text.push_back(k + "=" + v);
  std::vector<char*> envp, args;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  // The strings are copied so that char pointers into them stay valid until posix_spawn returns.
  std::vector<std::string> argv_copy = argv;
  for (auto& a : argv_copy) args.push_back(a.data());
  args.push_back(nullptr);

  // posix_spawn does not search PATH, so argv[0] must be a path, as tool() and /usr/bin/… provide.
  int rc = ::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (pipe_stdin) ::close(in[0]);
  // The parent closes the child's pipe ends, so read returns 0 once the child closes its stdout.
  if (pipe_stdout) ::close(out[1]);
  if (rc != 0) fail("cannot start " + argv[0] + ": " + std::strerror(rc));
  // When a pipe was not requested, in_ or out_ stays -1, which write, read_line and the destructor
  // treat as closed.
  in_ = in[1];
  out_ = out[0];
}

Child::~Child() {
  // Closing stdin lets the child see end of input. A child that was never reaped is killed and
  // waited for, so no zombie is left.
  close_stdin();
  if (!reaped_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  if (out_ >= 0) ::close(out_);
}

// Keeps writing after short writes and retries on EINTR. Any other error, or a write of zero
// bytes, returns false.
bool Child::write(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(in_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void Child::close_stdin() {
  if (in_ >= 0) ::close(in_);
  in_ = -1;
}

// Complete buffered lines are returned first. After end of output, a last line without its line
// break is returned once, and then nullopt. A timeout also returns nullopt, so callers cannot tell
// it from the end of output.
std::optional<std::string> Child::read_line(std::chrono::steady_clock::time_point deadline) {
  while (true) {
    if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return line;
    }
    if (out_ < 0) {
      // A last line without its line break.
      if (buffer_.empty()) return std::nullopt;
      return std::exchange(buffer_, std::string());
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{out_, POLLIN, 0};
    // Each poll waits at most one second; for example, 2500 ms left polls for 1000, then 1000,
    // then 500.
    int rc = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) continue;
    char chunk[65536];
    ssize_t n = ::read(out_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    // read returns 0 at end of output. Closing out_ switches later passes to draining buffer_.
    if (n <= 0) {
      ::close(out_);
      out_ = -1;
      continue;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

// Checks with WNOHANG every 10 ms. Returns the exit status, 128 plus the signal number for a death
// by signal (137 for SIGKILL), or -1 otherwise. A timeout, or any call after reaping, returns
// nullopt.
std::optional<int> Child::wait(std::chrono::milliseconds timeout) {
  if (reaped_) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
      return -1;
    }
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
}

// After reaping, the pid may belong to another process, so no signal is sent.
void Child::kill(int signal) {
  if (!reaped_ && pid_ > 0) ::kill(pid_, signal);
}

// Collects stdout lines until end of output or the deadline, adding "\n" back to each one. The
// wait gets at least 100 ms even when reading used up the timeout, and code -1 means no exit was
// seen.
RunResult run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  Child child(argv);
  RunResult result;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (auto line = child.read_line(deadline)) result.out += *line + "\n";
  auto code = child.wait(std::max(std::chrono::milliseconds(100), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                      deadline - std::chrono::steady_clock::now())));
  result.code = code ? *code : -1;
  return result;
}

std::string http_get(const std::string& url) {
  auto r = run({"/usr/bin/curl", "-s", "--max-time", "10", url}, 15s);
  // An empty string on any curl failure; stats() turns that into an empty object.
  return r.code == 0 ? r.out : std::string();
}

// ---- Server ----

Server::Server(const fs::path& root, std::vector<std::string> extra, int max_seconds) {
  // Port 0 lets mvserve choose a free port, which is read from its first output line. stoi throws
  // if that line is not a number.
  std::vector<std::string> argv = {tool("mvserve").string(), "--root", root.string(), "--port", "0",
                                   "--max-seconds", std::to_string(max_seconds)};
  argv.insert(argv.end(), extra.begin(), extra.end());
  child_ = std::make_unique<Child>(argv);
  auto line = child_->read_line(std::chrono::steady_clock::now() + 20s);
  if (!line) fail("mvserve printed no port");
  port_ = std::stoi(*line);
}

void Server::stop() {
  child_->kill(SIGKILL);
  if (!child_->wait(10s)) fail("mvserve did not stop");
}

std::string Server::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

Json Server::stats() const {
  std::string body = http_get(url() + "/__stats");
  return Json::parse(body.empty() ? "{}" : body);
}

// ---- Mvctl ----

Mvctl::Mvctl(const std::string& server, std::map<std::string, std::string> env) {
  env["MVLR_SERVER"] = server;
  // mvctl learns its server from MVLR_SERVER. Both stdin and stdout are piped for the line
  // protocol.
  child_ = std::make_unique<Child>(std::vector<std::string>{tool("mvctl").string()}, env, true, true);
}

Mvctl::~Mvctl() = default;

int Mvctl::send(const std::string& cmd, const Json& args) {
  // Ids count up from next_id_ for each Mvctl, so every request gets a distinct integer id.
  const int id = next_id_++;
  send_raw(Json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump());
  return id;
}

void Mvctl::send_raw(const std::string& line) { child_->write(line + "\n"); }

bool Mvctl::pump(std::chrono::steady_clock::time_point deadline) {
  auto line = child_->read_line(deadline);
  if (!line) return false;
  // Every line read is kept in lines_; a line that is not JSON makes Json::parse throw.
  lines_.push_back(Json::parse(*line));
  return true;
}

// Returns the first line the predicate accepts whose index is not yet in matched_, and records
// that index, so the same predicate later finds the next such line. Reads more lines only when
// nothing kept matches.
std::optional<Json> Mvctl::wait_for(const std::function<bool(const Json&)>& pred, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::size_t i = 0;
  while (true) {
    for (; i < lines_.size(); ++i) {
      if (!matched_.contains(i) && pred(lines_[i])) {
        matched_.insert(i);
        return lines_[i];
      }
    }
    if (!pump(deadline)) return std::nullopt;
  }
}

Json Mvctl::reply(int id, std::chrono::milliseconds timeout) {
  // Replies are looked for among all lines, not only those after the last match.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::size_t i = 0;
  while (true) {
    for (; i < lines_.size(); ++i) {
      if (lines_[i].contains("id") && lines_[i]["id"] == id) return lines_[i];
    }
    // On timeout the returned object carries err, so callers' contains("ok") checks fail.
    if (!pump(deadline)) return Json{{"err", "(no reply)"}};
  }
}

Json Mvctl::call(const std::string& cmd, const Json& args, std::chrono::milliseconds timeout) {
  return reply(send(cmd, args), timeout);
}

Json Mvctl::wait_done(const std::string& id, std::chrono::milliseconds timeout) {
  auto done = wait_for(
      [&](const Json& l) { return l.value("event", "") == "mv-done" && l["payload"].value("id", "") == id; }, timeout);
  // On timeout this returns ok false with "(no mv-done)", which tests then see as a failed job.
  return done ? (*done)["payload"] : Json{{"ok", false}, {"error", "(no mv-done)"}};
}

Json Mvctl::install(const std::string& id, const std::string& manifest, bool force, const std::string& folder,
                    const std::string& channel) {
  Json r = call("install", {{"id", id},
                            {"folder", folder.empty() ? id : folder},
                            {"channel", channel},
                            {"manifest", manifest},
                            {"force", force}});
  // A refused install command starts no job, so its err text is returned at once, marked refused,
  // without waiting for mv-done.
  if (!r.contains("ok")) return Json{{"ok", false}, {"error", r.value("err", "?")}, {"refused", true}};
  return wait_done(id);
}

// Returns payloads from every line read so far, whether matched or not, and reads no new lines.
std::vector<Json> Mvctl::events(const std::string& name, const std::string& game) const {
  std::vector<Json> out;
  for (const auto& l : lines_) {
    if (l.value("event", "") != name) continue;
    if (!game.empty() && l["payload"].value("id", "") != game) continue;
    out.push_back(l["payload"]);
  }
  return out;
}

std::optional<int> Mvctl::finish(std::chrono::milliseconds timeout) {
  // Closing stdin asks mvctl to end. All remaining lines are collected until end of output or the
  // deadline, and the exit then gets at least 100 ms.
  child_->close_stdin();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (pump(deadline)) {
  }
  return child_->wait(std::chrono::duration_cast<std::chrono::milliseconds>(
      std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration(100ms))));
}

// ---- files ----

void write_file(const fs::path& file, const std::string& bytes) {
  // Creates missing parent folders and truncates an existing file.
  if (file.has_parent_path()) fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) fail("cannot write " + file.string());
}

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  // A missing file yields an empty string rather than an error.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string random_bytes(std::size_t n, std::uint32_t seed) {
  // A fixed seed gives the same bytes on every run; each byte is the low 8 bits of one draw.
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(gen() & 0xFF);
  return out;
}

std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  // Lowercase hex with two characters per byte, high nibble first: 0x3f becomes "3f".
  for (unsigned i = 0; i < len; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

// Maps paths relative to root, with "/" separators, to file content. A skip entry excludes that
// exact path and everything below it, but not a longer name that merely starts with it. A missing
// root gives an empty map.
std::map<std::string, std::string> tree(const fs::path& root, const std::vector<std::string>& skip) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string rel = fs::relative(it->path(), root).generic_string();
    bool skipped = false;
    for (const auto& s : skip) skipped = skipped || rel == s || rel.starts_with(s + "/");
    if (skipped) {
      // Stops the walk from descending into a skipped folder.
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) out[rel] = read_file(it->path());
  }
  return out;
}

// Stores each content once under blobs/<first two digest characters>/<digest>, then writes a
// manifest listing path, size and digest, with exec true for the paths in build.exec.
Json publish_by_hand(const fs::path& root, const std::string& manifest_rel, const GameBuild& build) {
  Json files = Json::array();
  for (const auto& [path, content] : build.files) {
    const std::string sha = sha256_hex(content);
    const fs::path blob = root / "blobs" / sha.substr(0, 2) / sha;
    if (!fs::exists(blob)) write_file(blob, content);
    files.push_back({{"path", path}, {"size", content.size()}, {"sha256", sha}});
    if (build.exec.contains(path)) files.back()["exec"] = true;
  }
  Json manifest = {{"version", build.version}, {"exe", build.exe}, {"args", Json::array()},
                   {"blobs", "blobs"},         {"keep", build.keep}, {"files", files}};
  write_file(root / manifest_rel, manifest.dump());
  return manifest;
}

Json mvpublish(const fs::path& root, const fs::path& src, const std::string& id, const std::string& version,
               const std::vector<std::string>& extra) {
  std::vector<std::string> argv = {tool("mvpublish").string(), "game", "--out", root.string(), "--src", src.string(),
                                   "--id", id, "--version", version};
  argv.insert(argv.end(), extra.begin(), extra.end());
  auto r = run(argv);
  // A nonzero exit throws; otherwise stdout is parsed as the JSON result.
  if (r.code != 0) fail("mvpublish failed with " + std::to_string(r.code));
  return Json::parse(r.out);
}

}  // namespace mv::test
