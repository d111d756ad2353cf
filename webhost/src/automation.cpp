/*
 * Accepts page scripts over a Unix stream socket, one script per connection, and answers each
 * connection with a single line. A background thread polls the listening socket together with a
 * wake pipe. For each client it checks the peer's user id, reads until the client stops sending,
 * and passes the script to the runner with a callback that writes the reply and closes the
 * connection. `start` prepares and binds the socket. The destructor signals the pipe, joins the
 * thread, and then removes the socket file.
 */
#include "automation.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace mv::webhost {
namespace {

// Upper bound on a script's size. The check runs before each append, so the buffer can pass this
// limit by at most one read before the connection is dropped.
constexpr std::size_t kMaxScript = 4 * 1024 * 1024;

class Server final : public AutomationServer {
 public:
  Server(int fd, std::string path, Runner run) : fd_(fd), path_(std::move(path)), run_(std::move(run)) {
    if (::pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
    thread_ = std::thread([this] { serve(); });
  }
  ~Server() override {
    // One byte makes the read end of the pipe readable, which makes `serve` return. The thread
    // must be joined before `fd_` is closed so it never polls a closed descriptor.
    if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
    thread_.join();
    ::close(fd_);
    ::unlink(path_.c_str());
    for (int f : wake_) {
      if (f >= 0) ::close(f);
    }
  }

 private:
  void serve() {
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      int n = ::poll(fds, 2, -1);
      if (n < 0 && errno == EINTR) continue;
      // A stop request wins even when a client is also waiting to be accepted.
      if (n < 0 || (fds[1].revents & POLLIN)) return;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      ucred cred{};
      socklen_t len = sizeof cred;
      // Only peers running as the same user as this process are served; any other peer is closed
      // without a reply.
      if (::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
        ::close(c);
        continue;
      }
      // A client that neither sends nor closes its writing side for 5 seconds makes `recv` fail,
      // and the connection is dropped without an answer.
      timeval tv{5, 0};
      ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      std::string script;
      char buf[8192];
      bool ok = true;
      for (;;) {
        ssize_t r = ::recv(c, buf, sizeof buf, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 || script.size() > kMaxScript) {
          ok = false;
          break;
        }
        // Zero means the client shut down its writing side, which marks the end of the script.
        if (r == 0) break;
        script.append(buf, static_cast<std::size_t>(r));
      }
      if (!ok) {
        ::close(c);
        continue;
      }
      // The callback owns `c` and closes it once the reply is sent, possibly on another thread,
      // while this loop goes on accepting. For example, `(true, "42")` sends `ok 42\n`.
      run_(std::move(script), [c](bool success, std::string text) {
        std::string line = (success ? "ok " : "err ") + text + "\n";
        std::size_t sent = 0;
        while (sent < line.size()) {
          // `MSG_NOSIGNAL` turns a client that already hung up into a failed send instead of a
          // `SIGPIPE`.
          ssize_t w = ::send(c, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
          if (w <= 0) break;
          sent += static_cast<std::size_t>(w);
        }
        ::close(c);
      });
    }
  }

  int fd_;
  std::string path_;
  Runner run_;
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace

std::unique_ptr<AutomationServer> AutomationServer::start(const std::string& path, Runner run, std::string* error) {
  sockaddr_un addr{};
  // `sun_path` must also hold the terminating NUL, so the longest path accepted is one byte
  // shorter than the array.
  if (path.size() >= sizeof(addr.sun_path)) {
    if (error) *error = "socket path too long";
    return nullptr;
  }
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    if (error) *error = std::strerror(errno);
    return nullptr;
  }
  // Only a socket of this user (left by an earlier run) is replaced; any
  // other file at the path is not ours to delete.
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode) || st.st_uid != ::getuid()) {
      if (error) *error = path + " exists and is not a socket of this user; leaving it alone";
      ::close(fd);
      return nullptr;
    }
    ::unlink(path.c_str());
  }
  // With mask 077 the socket file that `bind` creates is reachable only by its owner. The mask is
  // process-wide, so it is restored right after `bind`.
  const mode_t old_mask = ::umask(077);
  int rc = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::umask(old_mask);
  if (rc != 0 || ::listen(fd, 8) != 0) {
    if (error) *error = std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<Server>(fd, path, std::move(run));
}

}  // namespace mv::webhost
