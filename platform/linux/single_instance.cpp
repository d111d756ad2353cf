// Single instance on Linux: flock() on "<id>.lock" and a Unix stream socket
// "<id>.sock" in the per-user runtime folder. flock() locks end with the
// process (and the descriptors are close-on-exec, so games started by the
// launcher never inherit them), which makes a lock left by a killed copy
// harmless; the new holder replaces the socket file.
#include "mv/platform/single_instance.h"

#include "mv/platform/paths.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace mv::platform {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::string_view kMagic{"MVHANDOVER1\0", 12};
constexpr std::size_t kMaxMessage = 256 * 1024;
constexpr char kAck = 'k';
// Hand-overs kept while the owner is not listening yet; more are answered
// but dropped (they all ask for the same thing: show the window).
constexpr std::size_t kMaxKept = 64;

bool fill_address(const std::filesystem::path& path, sockaddr_un& addr) {
  const std::string s = path.string();
  if (s.size() >= sizeof(addr.sun_path)) return false;
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return true;
}

std::string encode(const HandOver& h) {
  std::string out(kMagic);
  out += h.cwd;
  out += '\0';
  for (const auto& a : h.args) {
    out += a;
    out += '\0';
  }
  return out;
}

bool decode(const std::string& msg, HandOver& out) {
  if (msg.size() < kMagic.size() || msg.compare(0, kMagic.size(), kMagic) != 0) return false;
  std::vector<std::string> parts;
  std::size_t start = kMagic.size();
  while (start < msg.size()) {
    auto end = msg.find('\0', start);
    if (end == std::string::npos) return false;  // cut short
    parts.emplace_back(msg, start, end - start);
    start = end + 1;
  }
  if (parts.empty()) return false;
  out.cwd = std::move(parts.front());
  out.args.assign(std::make_move_iterator(parts.begin() + 1), std::make_move_iterator(parts.end()));
  return true;
}

void set_timeout(int fd, std::chrono::milliseconds ms) {
  if (ms.count() < 1) ms = std::chrono::milliseconds(1);
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(ms.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms.count() % 1000) * 1000);
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool send_all(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// Answers later starts on a private thread from the moment the lock is
// held; hand-overs wait in `queue_` until the owner listens.
class LinuxGuard final : public InstanceGuard {
 public:
  LinuxGuard(int lock_fd, int sock_fd, std::filesystem::path sock_path)
      : lock_fd_(lock_fd), sock_fd_(sock_fd), sock_path_(std::move(sock_path)) {
    if (::pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
    thread_ = std::thread([this] { serve(); });
  }

  ~LinuxGuard() override {
    stop_accepting();
    for (int fd : wake_) {
      if (fd >= 0) ::close(fd);
    }
    ::close(lock_fd_);  // releases the lock
  }

  void listen(std::function<void(HandOver)> on_hand_over) override {
    // Holding `deliver_` keeps the server thread's later hand-overs after
    // the kept ones.
    std::lock_guard order(deliver_);
    std::vector<HandOver> earlier;
    {
      std::lock_guard lock(mutex_);
      if (cb_) return;
      cb_ = std::make_shared<std::function<void(HandOver)>>(std::move(on_hand_over));
      earlier.swap(queue_);
    }
    for (auto& h : earlier) (*cb_)(std::move(h));
  }

  void stop_accepting() override {
    std::lock_guard lock(stop_);
    if (sock_fd_ < 0) return;
    if (wake_[1] >= 0) {
      char c = 0;
      (void)!::write(wake_[1], &c, 1);
    }
    if (thread_.joinable()) thread_.join();
    ::close(sock_fd_);
    sock_fd_ = -1;
    ::unlink(sock_path_.c_str());  // ours while we hold the lock
  }

 private:
  void serve() {
    for (;;) {
      pollfd fds[2] = {{sock_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      int n = ::poll(fds, wake_[0] >= 0 ? 2 : 1, -1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 || (fds[1].revents & POLLIN)) return;
      if (!(fds[0].revents & POLLIN)) continue;
      int c = ::accept4(sock_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      HandOver h;
      bool ok = receive(c, h);
      if (ok) ok = ::send(c, &kAck, 1, MSG_NOSIGNAL) == 1;
      ::close(c);
      if (ok) deliver(std::move(h));
    }
  }

  void deliver(HandOver h) {
    std::lock_guard order(deliver_);
    std::shared_ptr<std::function<void(HandOver)>> cb;
    {
      std::lock_guard lock(mutex_);
      if (!cb_) {
        if (queue_.size() < kMaxKept) queue_.push_back(std::move(h));
        return;
      }
      cb = cb_;
    }
    (*cb)(std::move(h));
  }

  static bool receive(int c, HandOver& out) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) return false;
    set_timeout(c, std::chrono::milliseconds(5000));
    std::string msg;
    char buf[8192];
    for (;;) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (n == 0) break;
      msg.append(buf, static_cast<std::size_t>(n));
      if (msg.size() > kMaxMessage) return false;
    }
    return decode(msg, out);
  }

  int lock_fd_;
  int sock_fd_;
  std::filesystem::path sock_path_;
  int wake_[2] = {-1, -1};
  std::mutex mutex_;    // cb_, queue_
  std::mutex deliver_;  // one delivery at a time, in order
  std::mutex stop_;
  std::shared_ptr<std::function<void(HandOver)>> cb_;
  std::vector<HandOver> queue_;
  std::thread thread_;
};

// Take the lock and open the socket: the first copy.
InstanceResult become_first(int lock_fd, const std::filesystem::path& sock_path) {
  InstanceResult r;
  sockaddr_un addr{};
  fill_address(sock_path, addr);
  int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    r.error = std::string("cannot create the instance socket: ") + std::strerror(errno);
    ::close(lock_fd);
    return r;
  }
  ::unlink(sock_path.c_str());  // left by a copy that was killed
  const mode_t old_mask = ::umask(077);
  int rc = ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::umask(old_mask);
  if (rc != 0 || ::listen(s, 16) != 0) {
    r.error = "cannot listen on " + sock_path.string() + ": " + std::strerror(errno);
    ::close(s);
    ::close(lock_fd);
    return r;
  }
  if (::ftruncate(lock_fd, 0) == 0) {
    const std::string pid = std::to_string(::getpid()) + "\n";
    (void)!::pwrite(lock_fd, pid.data(), pid.size(), 0);
  }
  r.kind = InstanceResult::Kind::kFirst;
  r.guard = std::make_unique<LinuxGuard>(lock_fd, s, sock_path);
  return r;
}

bool try_lock(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; }

}  // namespace

InstanceResult acquire_instance(const InstanceOptions& options, const HandOver& mine) {
  InstanceResult r;
  const std::filesystem::path dir = options.dir.empty() ? runtime_dir() : options.dir;
  if (dir.empty()) {
    r.error = "no private runtime folder for the instance lock";
    return r;
  }
  const auto lock_path = dir / (options.id + ".lock");
  const auto sock_path = dir / (options.id + ".sock");
  sockaddr_un addr{};
  if (!fill_address(sock_path, addr)) {
    r.error = "instance socket path too long: " + sock_path.string();
    return r;
  }
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    r.error = "cannot open " + lock_path.string() + ": " + std::strerror(errno);
    return r;
  }

  const auto wait_until = Clock::now() + options.wait_for_lock;
  for (;;) {
    if (try_lock(fd)) return become_first(fd, sock_path);
    if (errno != EWOULDBLOCK) {
      r.error = "cannot lock " + lock_path.string() + ": " + std::strerror(errno);
      ::close(fd);
      return r;
    }
    if (Clock::now() >= wait_until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }

  // Another copy holds the lock: hand over. It answers from the moment it
  // holds the lock; one that is ending answers no more and lets go of the
  // lock soon, so keep trying both until the time is up.
  const std::string msg = encode(mine);
  const auto give_up = Clock::now() + options.hand_over_timeout;
  r.kind = InstanceResult::Kind::kUnreachable;
  while (Clock::now() < give_up) {
    int c = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (c < 0) break;
    if (::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      set_timeout(c, std::chrono::duration_cast<std::chrono::milliseconds>(give_up - Clock::now()));
      char ack = 0;
      bool ok = send_all(c, msg) && ::shutdown(c, SHUT_WR) == 0 && ::recv(c, &ack, 1, 0) == 1 && ack == kAck;
      ::close(c);
      if (ok) {
        r.kind = InstanceResult::Kind::kHandedOver;
        break;
      }
    } else {
      ::close(c);
    }
    if (try_lock(fd)) return become_first(fd, sock_path);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::close(fd);
  return r;
}

}  // namespace mv::platform
