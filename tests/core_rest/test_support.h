#pragma once
// Helpers shared by the core_rest suites: private temp folders, a host that
// records what the core asks of it, and a loopback HTTP server that stops
// by itself.
#include <httplib.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "mv/core/host.h"
#include "mv/base/json.h"

namespace mv::test {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string templ = (fs::temp_directory_path() / "mv-core-rest-XXXXXX").string();
    if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
  }
  ~TempDir() {
    std::error_code ec;
    // Tests may leave read-only folders behind.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
      if (it->is_directory(ec) && !it->is_symlink(ec))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  fs::path operator/(const fs::path& rel) const { return path_ / rel; }

 private:
  fs::path path_;
};

inline void write_file(const fs::path& p, std::string_view content) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
}

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The names in a folder, sorted.
inline std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Where the built programs are: MV_BIN_DIR, else beside this test program.
inline fs::path bin_dir() {
  const char* dir = std::getenv("MV_BIN_DIR");
  return dir ? fs::path(dir) : fs::read_symlink("/proc/self/exe").parent_path();
}

// Records events and window requests; waits for events with a deadline.
class RecordingHost : public Host {
 public:
  struct Event {
    std::string name;
    Json payload;
  };

  void emit(std::string_view event, const Json& payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), payload});
    cv_.notify_all();
  }
  void exit_app(int code) override {
    std::lock_guard lock(mutex_);
    exit_codes_.push_back(code);
  }
  void hide_window() override {
    std::lock_guard lock(mutex_);
    ++hides_;
  }
  void pick_folder(const std::string&, std::function<void(std::optional<std::string>)> done) override {
    done(std::nullopt);
  }
  void spawn_task(std::function<void()> task) override { std::thread(std::move(task)).detach(); }

  // The first event of that name whose payload satisfies `pred`.
  std::optional<Json> wait_for(const std::string& name, std::chrono::milliseconds timeout,
                               const std::function<bool(const Json&)>& pred = {}) {
    std::unique_lock lock(mutex_);
    std::optional<Json> found;
    cv_.wait_for(lock, timeout, [&] {
      for (const auto& e : events_)
        if (e.name == name && (!pred || pred(e.payload))) {
          found = e.payload;
          return true;
        }
      return false;
    });
    return found;
  }
  // True once `n` events of that name have arrived.
  bool wait_count(const std::string& name, std::size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] {
      return static_cast<std::size_t>(std::count_if(events_.begin(), events_.end(),
                                                    [&](const Event& e) { return e.name == name; })) >= n;
    });
  }
  std::vector<Event> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<int> exit_codes() {
    std::lock_guard lock(mutex_);
    return exit_codes_;
  }
  int hides() {
    std::lock_guard lock(mutex_);
    return hides_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Event> events_;
  std::vector<int> exit_codes_;
  int hides_ = 0;
};

// A loopback HTTP server on a free port serving fixed bodies by path. It
// stops when destroyed, when stop() is called, or after `lifetime`.
class LocalServer {
 public:
  explicit LocalServer(std::chrono::seconds lifetime = std::chrono::seconds(60)) : lifetime_(lifetime) {
    start(0);
  }
  ~LocalServer() { stop(); }

  // `delay`: wait this long before answering (a slow download).
  void set(const std::string& path, std::string body, int status = 200,
           std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
    std::lock_guard lock(mutex_);
    routes_[path] = {status, std::move(body), delay};
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  int hits(const std::string& path) {
    std::lock_guard lock(mutex_);
    return hits_[path];
  }

  void stop() {
    if (!server_) return;
    server_->stop();
    if (thread_.joinable()) thread_.join();
    {
      std::lock_guard lock(watch_mutex_);
      stopping_ = true;
    }
    watch_cv_.notify_all();
    if (watchdog_.joinable()) watchdog_.join();
    server_.reset();
  }
  // Listen again on the same port (after stop()).
  void restart() { start(port_); }

 private:
  void start(int port) {
    server_ = std::make_unique<httplib::Server>();
    // One request per connection, so stopping never waits for an idle
    // keep-alive connection to time out.
    server_->set_keep_alive_max_count(1);
    server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      Route route{404, "", std::chrono::milliseconds(0)};
      {
        std::lock_guard lock(mutex_);
        ++hits_[req.path];
        if (auto it = routes_.find(req.path); it != routes_.end()) route = it->second;
      }
      std::this_thread::sleep_for(route.delay);
      res.status = route.status;
      res.set_content(route.body, "application/octet-stream");
    });
    if (port == 0)
      port_ = server_->bind_to_any_port("127.0.0.1");
    else if (!server_->bind_to_port("127.0.0.1", port))
      throw std::runtime_error("cannot listen again on port " + std::to_string(port));
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    stopping_ = false;
    watchdog_ = std::thread([this] {
      std::unique_lock lock(watch_mutex_);
      if (!watch_cv_.wait_for(lock, lifetime_, [this] { return stopping_; })) server_->stop();
    });
  }

  std::chrono::seconds lifetime_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_, watchdog_;
  std::mutex watch_mutex_;
  std::condition_variable watch_cv_;
  bool stopping_ = false;
  int port_ = 0;
  std::mutex mutex_;
  struct Route {
    int status;
    std::string body;
    std::chrono::milliseconds delay;
  };
  std::map<std::string, Route> routes_;
  std::map<std::string, int> hits_;
};

}  // namespace mv::test
