#pragma once
// Helpers for tests that run the tools and loopback servers: private temp
// folders, child processes with a bounded life, and a scripted raw HTTP
// server for answers no real server gives.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace mvtest {

namespace fs = std::filesystem;

// A fresh folder under the system temp folder, removed on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& rel) const { return path_ / rel; }

 private:
  fs::path path_;
};

std::string read_file(const fs::path& p);
void write_file(const fs::path& p, const std::string& content);
std::string random_bytes(std::size_t n, unsigned seed);

// Path of a built program (MV_BIN_DIR).
fs::path bin(const std::string& name);

struct RunResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};
// Runs a program to its end (at most `limit`), no shell.
RunResult run(const std::vector<std::string>& argv, std::chrono::seconds limit = std::chrono::seconds(60));

// A child process whose stdout's first line is read (e.g. a port). Stopped
// with SIGTERM (then SIGKILL) on destruction.
class Child {
 public:
  explicit Child(const std::vector<std::string>& argv);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // First stdout line, waiting at most `limit`; empty when none came.
  std::string first_line(std::chrono::milliseconds limit = std::chrono::milliseconds(30000));
  // SIGTERM and wait; returns the exit status (or -1 when it had to be killed).
  int stop(std::chrono::milliseconds grace = std::chrono::milliseconds(5000));
  // Waits for the child to exit by itself; nullopt when it is still running.
  std::optional<int> wait_exit(std::chrono::milliseconds limit);
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  bool exited_ = false;
  int status_ = -1;
};

// mvserve on 127.0.0.1 with a free port.
class Mvserve {
 public:
  Mvserve(const fs::path& root, const std::vector<std::string>& extra = {}, int max_seconds = 90);
  int port() const { return port_; }
  std::string url(const std::string& path = "") const;  // path starts with "/"
  // Body bytes served and GETs per path so far (/__stats).
  std::uint64_t bytes_served() const;
  std::uint64_t gets(const std::string& path) const;
  Child& child() { return child_; }

 private:
  std::string scheme_;
  Child child_;
  int port_ = 0;
};

// Sends raw bytes to 127.0.0.1:port and returns everything until the peer
// closes (or `limit` passes).
std::string raw_exchange(int port, const std::string& request,
                         std::chrono::milliseconds limit = std::chrono::milliseconds(5000));

// A port on 127.0.0.1 on which nothing listens (bound, then closed).
int closed_port();

// A scripted HTTP/1.1 server on 127.0.0.1. Each request's head is recorded;
// the handler for its path returns the raw answer bytes. Answers keep the
// connection open unless `close` is set; `stall` sends nothing more and
// holds the connection until the server stops.
class ScriptServer {
 public:
  struct Answer {
    std::string raw;
    bool close = false;
    bool stall = false;
  };
  using Handler = std::function<Answer(const std::string& request_head)>;

  ScriptServer();
  ~ScriptServer();
  void on(const std::string& path, Handler handler);
  int port() const { return port_; }
  std::string url(const std::string& path) const;
  std::vector<std::string> requests() const;
  int connections() const { return connections_; }

  static Answer ok(const std::string& body, const std::string& extra_headers = "");
  static Answer status(int code, const std::string& extra_headers = "");

 private:
  void serve(int fd);
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::map<std::string, Handler> handlers_;
  std::vector<std::string> requests_;
  std::thread accept_thread_;
  std::vector<std::thread> workers_;
};

// A CA and a server certificate for 127.0.0.1 signed by it, made with the
// openssl command; `self_signed` is a certificate nobody trusts.
struct TestCerts {
  fs::path ca_cert;
  fs::path server_cert, server_key;
  fs::path self_signed_cert, self_signed_key;
};
TestCerts make_certs(const fs::path& dir);

}  // namespace mvtest
