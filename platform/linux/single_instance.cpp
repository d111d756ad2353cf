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

#include <algorithm>
#include <atomic>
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

// The answer owed to one later start; its connection closes with the last
// copy of the AcceptHandOver that holds it.
struct Answer {
  explicit Answer(int fd) : fd(fd) {}
  ~Answer() { ::close(fd); }
  void accept() {
    if (sent.exchange(true)) return;
    (void)!::send(fd, &kAck, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(fd, SHUT_RDWR);
  }
  const int fd;
  std::atomic<bool> sent{false};
};

// Reads later starts' messages on a private thread from the moment the
// lock is held, each within its own time limit, and passes them on in the
// order they were complete. Nothing here waits for one later start.
class LinuxGuard final : public InstanceGuard {
 public:
  LinuxGuard(int lock_fd, int sock_fd, std::filesystem::path sock_path, HandOverHandler on_hand_over)
      : lock_fd_(lock_fd), sock_fd_(sock_fd), sock_path_(std::move(sock_path)), handler_(std::move(on_hand_over)) {
    thread_ = std::thread([this] { serve(); });
  }

  ~LinuxGuard() override {
    stop_accepting();
    ::close(lock_fd_);  // releases the lock
  }

  void stop_accepting() override {
    std::lock_guard lock(stop_);
    if (sock_fd_ < 0) return;
    // Shutting the listening socket down wakes the server thread: nothing
    // that could fail to be made is needed for that.
    ::shutdown(sock_fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(sock_fd_);
    sock_fd_ = -1;
    ::unlink(sock_path_.c_str());  // ours while we hold the lock
  }

 private:
  struct Client {
    int fd;
    std::string msg;
    Clock::time_point deadline;
  };

  void serve() {
    std::vector<Client> clients;
    std::vector<pollfd> fds;
    for (;;) {
      fds.assign(1, pollfd{sock_fd_, POLLIN, 0});
      int timeout = -1;
      const auto now = Clock::now();
      for (const auto& c : clients) {
        fds.push_back({c.fd, POLLIN, 0});
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(c.deadline - now).count() + 1;
        timeout = timeout < 0 ? static_cast<int>(std::max<long long>(left, 0))
                              : std::min(timeout, static_cast<int>(std::max<long long>(left, 0)));
      }
      const int n = ::poll(fds.data(), fds.size(), timeout);
      if (n < 0 && errno != EINTR) break;
      if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) break;  // stop_accepting
      // Read first, then drop the late ones, then take new starts.
      std::vector<Client> kept;
      for (std::size_t i = 0; i < clients.size(); ++i) {
        Client& c = clients[i];
        const bool ready = n > 0 && (fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR));
        switch (ready ? read_some(c) : Read::kMore) {
          case Read::kMore:
            if (Clock::now() < c.deadline) {
              kept.push_back(std::move(c));
            } else {
              ::close(c.fd);
            }
            break;
          case Read::kDone:
            hand_on(c);
            break;
          case Read::kBad:
            ::close(c.fd);
            break;
        }
      }
      clients.swap(kept);
      if (n > 0 && (fds[0].revents & POLLIN)) {
        const int c = ::accept4(sock_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (c >= 0) {
          if (clients.size() < kMaxReading && same_user(c)) {
            clients.push_back({c, {}, Clock::now() + kReadLimit});
          } else {
            ::close(c);
          }
        }
      }
    }
    for (const auto& c : clients) ::close(c.fd);
  }

  enum class Read { kMore, kDone, kBad };

  static Read read_some(Client& c) {
    char buf[8192];
    for (;;) {
      const ssize_t n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? Read::kMore : Read::kBad;
      if (n == 0) return Read::kDone;
      c.msg.append(buf, static_cast<std::size_t>(n));
      if (c.msg.size() > kMaxMessage) return Read::kBad;
    }
  }

  void hand_on(Client& c) {
    HandOver h;
    if (!decode(c.msg, h)) {
      ::close(c.fd);
      return;
    }
    auto answer = std::make_shared<Answer>(c.fd);
    if (handler_) {
      handler_(std::move(h), [answer] { answer->accept(); });
    }
  }

  static bool same_user(int c) {
    ucred cred{};
    socklen_t len = sizeof cred;
    return ::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
  }

  static constexpr std::size_t kMaxReading = 64;
  static constexpr auto kReadLimit = std::chrono::seconds(5);

  int lock_fd_;
  int sock_fd_;
  std::filesystem::path sock_path_;
  HandOverHandler handler_;
  std::mutex stop_;
  std::thread thread_;
};

// Take the lock and open the socket: the first copy.
InstanceResult become_first(int lock_fd, const std::filesystem::path& sock_path, HandOverHandler& on_hand_over) {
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
  r.guard = std::make_unique<LinuxGuard>(lock_fd, s, sock_path, std::move(on_hand_over));
  return r;
}

bool try_lock(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; }

}  // namespace

InstanceResult acquire_instance(const InstanceOptions& options, const HandOver& mine, HandOverHandler on_hand_over) {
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
    if (try_lock(fd)) return become_first(fd, sock_path, on_hand_over);
    if (errno != EWOULDBLOCK) {
      r.error = "cannot lock " + lock_path.string() + ": " + std::strerror(errno);
      ::close(fd);
      return r;
    }
    if (Clock::now() >= wait_until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }

  // Another copy holds the lock: hand over. It answers once it has taken
  // the hand-over; one that is ending answers nothing and lets go of the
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
    if (try_lock(fd)) return become_first(fd, sock_path, on_hand_over);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::close(fd);
  return r;
}

}  // namespace mv::platform
