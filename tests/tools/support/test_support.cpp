/*
 * Helpers shared by the tool tests: temporary folders, whole-file reads and writes, seeded random
 * bytes, finding the built binaries through MV_BIN_DIR, and running child processes with captured
 * output and a time limit. run and Child both go through spawn, which forks and execs with stdout
 * piped, stderr piped only when asked, and stdin on /dev/null. Mvserve starts the mvserve binary
 * on port 0 as a Child and learns its port from the first stdout line; its stats come from GET
 * /__stats through raw_exchange. ScriptServer is an in-process loopback server whose accept thread
 * starts one worker thread per connection, answering with handlers registered by path. make_certs
 * builds test certificates by running openssl through run.
 */
#include "test_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace mvtest {

using namespace std::chrono;

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "mvtest-XXXXXX").string();
  // mkdtemp replaces the X's in place, which is why it gets the string's writable buffer; the name
  // it fills in becomes path_.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

// Uses the error_code overloads so the destructor never throws. The walk stops at the first error,
// and whatever it could not reach is left to remove_all.
TempDir::~TempDir() {
  std::error_code ec;
  // Make everything writable again (tests may lock folders).
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

// Reads the whole file in binary mode, byte for byte, with no newline translation.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const fs::path& p, const std::string& content) {
  // A bare file name has no parent to create; otherwise any missing folders are made first.
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
}

// The same n and seed always give the same bytes, so tests can rebuild content or make distinct
// contents with different seeds; each byte is the low 8 bits of one generator draw.
std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen() & 0xFF);
  return s;
}

// The folder named by MV_BIN_DIR, or the current folder when it is unset.
fs::path bin(const std::string& name) {
  const char* dir = std::getenv("MV_BIN_DIR");
  return fs::path(dir ? dir : ".") / name;
}

namespace {

// stdout is always piped; stderr is piped only when err_fd is given, otherwise the child writes to
// the test's own stderr.
pid_t spawn(const std::vector<std::string>& argv, int* out_fd, int* err_fd) {
  int out_pipe[2], err_pipe[2] = {-1, -1};
  if (pipe(out_pipe) != 0) throw std::runtime_error("pipe failed");
  if (err_fd && pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out_pipe[1], 1);
    if (err_fd) dup2(err_pipe[1], 2);
    // stdin comes from /dev/null so a child that reads input gets end of file instead of waiting
    // on the test's terminal.
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    // Closing the original pipe ends leaves fds 1 and 2 as the only write ends, so the parent sees
    // end of file once the child exits.
    close(out_pipe[0]);
    close(out_pipe[1]);
    if (err_fd) {
      close(err_pipe[0]);
      close(err_pipe[1]);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // execv does not search PATH, so argv[0] must be a path to the binary; _exit(127) ends a child
    // whose exec failed without running the parent's exit handlers or destructors.
    execv(args[0], args.data());
    _exit(127);
  }
  // The parent must drop its copy of each write end, or read would never return 0.
  close(out_pipe[1]);
  *out_fd = out_pipe[0];
  if (err_fd) {
    close(err_pipe[1]);
    *err_fd = err_pipe[0];
  }
  return pid;
}

}  // namespace

// Collects stdout and stderr until both reach end of file or the time limit passes, then reaps the
// child. The exit code is -1 when the child died by a signal, including the SIGKILL sent at the
// deadline.
RunResult run(const std::vector<std::string>& argv, seconds limit) {
  RunResult r;
  int out_fd = -1, err_fd = -1;
  pid_t pid = spawn(argv, &out_fd, &err_fd);
  auto deadline = steady_clock::now() + limit;
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  int open_fds = 2;
  char buf[65536];
  while (open_fds > 0 && steady_clock::now() < deadline) {
    // The 100 ms poll timeout makes the loop recheck the deadline even while the child is silent.
    if (poll(fds, 2, 100) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      // POLLHUP is included so a closed pipe is read, returns 0 and gets closed instead of being
      // skipped forever.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      } else {
        (i == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
      }
    }
  }
  for (auto& f : fds) {
    if (f.fd >= 0) close(f.fd);
  }
  int status = 0;
  // Output still open at the deadline means the child is still running, so it is killed before the
  // blocking waitpid.
  if (open_fds > 0) kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// Only stdout is captured; the child's stderr goes to the test's own stderr.
Child::Child(const std::vector<std::string>& argv) { pid_ = spawn(argv, &out_fd_, nullptr); }

// The process is stopped and reaped before its pipe is closed.
Child::~Child() {
  stop();
  if (out_fd_ >= 0) close(out_fd_);
}

// Reads one byte at a time so nothing after the newline is taken from the pipe: for output
// "43121\n…" it returns "43121". End of file or timeout returns an empty string, even if part of a
// line was read.
std::string Child::first_line(milliseconds limit) {
  std::string line;
  auto deadline = steady_clock::now() + limit;
  while (steady_clock::now() < deadline) {
    pollfd p{out_fd_, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char c;
    if (read(out_fd_, &c, 1) != 1) break;
    if (c == '\n') return line;
    line += c;
  }
  return {};
}

// The first result seen is cached, so later calls return it without calling waitpid again. The
// do-while makes at least one non-blocking check even with a zero limit, and after that the check
// repeats every 20 ms.
std::optional<int> Child::wait_exit(milliseconds limit) {
  if (exited_) return status_;
  auto deadline = steady_clock::now() + limit;
  do {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      exited_ = true;
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return status_;
    }
    std::this_thread::sleep_for(milliseconds(20));
  } while (steady_clock::now() < deadline);
  return std::nullopt;
}

// Sends SIGTERM and waits up to grace; if the child is still alive it is killed with SIGKILL,
// reaped with a blocking waitpid and recorded as -1.
int Child::stop(milliseconds grace) {
  if (exited_ || pid_ <= 0) return status_;
  kill(pid_, SIGTERM);
  if (auto s = wait_exit(grace)) return *s;
  kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  exited_ = true;
  status_ = -1;
  return status_;
}

Mvserve::Mvserve(const fs::path& root, const std::vector<std::string>& extra, int max_seconds)
    : scheme_("http"), child_([&] {
        std::vector<std::string> argv{bin("mvserve").string(), "--root", root.string(), "--port", "0",
                                      "--max-seconds", std::to_string(max_seconds)};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return argv;
      }()) {
  // Passing "--cert" switches the scheme that url reports to https.
  for (const auto& a : extra) {
    if (a == "--cert") scheme_ = "https";
  }
  std::string line = child_.first_line();
  // atoi gives 0 for a line that is not a number, so a missing, empty or garbled first line
  // throws.
  port_ = line.empty() ? 0 : std::atoi(line.c_str());
  if (port_ <= 0) throw std::runtime_error("mvserve did not report a port");
}

std::string Mvserve::url(const std::string& path) const {
  return scheme_ + "://127.0.0.1:" + std::to_string(port_) + path;
}

namespace {
// Parses with exceptions turned off; a response without a header end gives an empty object.
nlohmann::json stats_of(int port) {
  std::string raw = raw_exchange(port, "GET /__stats HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  auto body = raw.find("\r\n\r\n");
  if (body == std::string::npos) return nlohmann::json::object();
  return nlohmann::json::parse(raw.substr(body + 4), nullptr, false);
}
}  // namespace

// The "bytes" field of the stats, or 0 when it is absent.
std::uint64_t Mvserve::bytes_served() const { return stats_of(port_).value("bytes", std::uint64_t{0}); }

// The "gets" count for the exact path, or 0 when either key is missing.
std::uint64_t Mvserve::gets(const std::string& path) const {
  auto j = stats_of(port_);
  if (!j.contains("gets") || !j["gets"].contains(path)) return 0;
  return j["gets"][path].get<std::uint64_t>();
}

namespace {
int connect_loopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// send may write only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a closed
// peer into an error return instead of a SIGPIPE that would kill the test. Any error ends the loop
// silently.
void send_all(int fd, const std::string& data) {
  std::size_t off = 0;
  while (off < data.size()) {
    ssize_t n = send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return;
    off += static_cast<std::size_t>(n);
  }
}
}  // namespace

// Reads until the peer closes, recv fails or the limit passes, so a request without "Connection:
// close" returns only at the limit. If nothing can connect, the result is an empty string.
std::string raw_exchange(int port, const std::string& request, milliseconds limit) {
  int fd = connect_loopback(port);
  if (fd < 0) return {};
  send_all(fd, request);
  std::string out;
  auto deadline = steady_clock::now() + limit;
  char buf[65536];
  while (steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  return out;
}

// Binding to port 0 lets the kernel pick a free port. Closing the socket right away leaves nothing
// of ours listening there, so connecting to it is normally refused.
int closed_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// Binds port 0 on loopback and reads back the port the kernel chose; SO_REUSEADDR is set before
// binding.
ScriptServer::ScriptServer() {
  listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listen_fd_, 64) != 0) {
    throw std::runtime_error("cannot listen on loopback");
  }
  socklen_t len = sizeof a;
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  accept_thread_ = std::thread([this] {
    // Bounded life: a forgotten server stops on its own.
    auto deadline = steady_clock::now() + seconds(120);
    while (!stop_ && steady_clock::now() < deadline) {
      pollfd p{listen_fd_, POLLIN, 0};
      // The 50 ms poll lets the loop notice stop_ and the deadline without blocking in accept.
      if (poll(&p, 1, 50) <= 0) continue;
      int fd = accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) continue;
      // Counts every accepted connection.
      ++connections_;
      std::lock_guard lock(mutex_);
      workers_.emplace_back([this, fd] { serve(fd); });
    }
  });
}

// stop_ is set first so the accept loop and every worker loop end. The accept thread is joined
// before the workers so no worker is added while they are being joined, and the listening socket
// is closed last.
ScriptServer::~ScriptServer() {
  stop_ = true;
  accept_thread_.join();
  for (auto& t : workers_) t.join();
  close(listen_fd_);
}

// Handlers are keyed by the exact request-target text, and registering a path again replaces its
// handler.
void ScriptServer::on(const std::string& path, Handler handler) {
  std::lock_guard lock(mutex_);
  handlers_[path] = std::move(handler);
}

std::string ScriptServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

// Returns a copy of the request heads taken under the lock, in arrival order.
std::vector<std::string> ScriptServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// extra_headers must be complete lines, each ending in CRLF, because the blank line that ends the
// header follows them directly.
ScriptServer::Answer ScriptServer::ok(const std::string& body, const std::string& extra_headers) {
  return {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra_headers + "\r\n" + body};
}

// The reason phrase is a fixed "X"; only the code matters here.
ScriptServer::Answer ScriptServer::status(int code, const std::string& extra_headers) {
  return {"HTTP/1.1 " + std::to_string(code) + " X\r\nContent-Length: 0\r\n" + extra_headers + "\r\n"};
}

// Serves requests one after another on the same connection. Bytes are buffered until a blank line,
// and the text up to it is taken as one request head; the path is the text between the first two
// spaces. Paths with no handler get 404. After an answer with stall, the connection is held open
// without reply until the server stops; after close or stall, the connection is closed.
void ScriptServer::serve(int fd) {
  std::string buf;
  char chunk[4096];
  while (!stop_) {
    auto end = buf.find("\r\n\r\n");
    if (end == std::string::npos) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      ssize_t n = recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      buf.append(chunk, static_cast<std::size_t>(n));
      continue;
    }
    std::string head = buf.substr(0, end + 4);
    buf.erase(0, end + 4);
    Handler handler;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(head);
      auto sp1 = head.find(' ');
      auto sp2 = head.find(' ', sp1 + 1);
      std::string path = head.substr(sp1 + 1, sp2 - sp1 - 1);
      auto it = handlers_.find(path);
      if (it != handlers_.end()) handler = it->second;
    }
    // The handler is copied out under the lock and called after it is released, so a slow handler
    // does not block registration or other workers.
    Answer a = handler ? handler(head) : status(404);
    send_all(fd, a.raw);
    if (a.stall) {
      while (!stop_) std::this_thread::sleep_for(milliseconds(20));
    }
    if (a.close || a.stall) break;
  }
  close(fd);
}

TestCerts make_certs(const fs::path& dir) {
  TestCerts c;
  c.ca_cert = dir / "ca.pem";
  c.server_cert = dir / "server.pem";
  c.server_key = dir / "server.key";
  c.self_signed_cert = dir / "self.pem";
  c.self_signed_key = dir / "self.key";
  write_file(dir / "ext.cnf",
             "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
             "keyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n");
  // A full path is needed because run goes through execv, which does not search PATH.
  const std::string openssl = "/usr/bin/openssl";
  const std::vector<std::vector<std::string>> steps = {
      {openssl, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
       (dir / "ca.key").string(), "-out", c.ca_cert.string(), "-days", "2", "-subj", "/CN=mvtest CA", "-addext",
       "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
      {openssl, "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
       c.server_key.string(), "-out", (dir / "server.csr").string(), "-subj", "/CN=127.0.0.1"},
      {openssl, "x509", "-req", "-in", (dir / "server.csr").string(), "-CA", c.ca_cert.string(), "-CAkey",
       (dir / "ca.key").string(), "-CAcreateserial", "-out", c.server_cert.string(), "-days", "2", "-extfile",
       (dir / "ext.cnf").string()},
      {openssl, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
       c.self_signed_key.string(), "-out", c.self_signed_cert.string(), "-days", "2", "-subj", "/CN=127.0.0.1",
       "-addext", "subjectAltName=IP:127.0.0.1"},
  };
  for (const auto& step : steps) {
    RunResult r = run(step);
    if (r.exit_code != 0) throw std::runtime_error("openssl failed: " + r.err);
  }
  return c;
}

}  // namespace mvtest
