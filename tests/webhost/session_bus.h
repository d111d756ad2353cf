#pragma once
// The session bus a desktop always has, for tests that run GUI programs or
// GTK in their own process: a dbus-daemon of the test's own.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace mv::testing {

// A dbus-daemon of its own; `address()` is empty when it did not start. It
// starts no services on demand, so nothing outlives it.
class SessionBus {
 public:
  SessionBus() {
    char config[] = "/tmp/mv-test-bus-XXXXXX";
    const int cfd = ::mkstemp(config);
    if (cfd < 0) return;
    const std::string text =
        "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>"
        "<policy context='default'><allow send_destination='*' eavesdrop='true'/><allow eavesdrop='true'/>"
        "<allow own='*'/></policy></busconfig>";
    const bool written = ::write(cfd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(cfd);
    int fds[2];
    if (written && ::pipe2(fds, O_CLOEXEC) == 0) {
      pid_ = ::fork();
      if (pid_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        ::dup2(fds[1], 3);  // dup2 clears close-on-exec on the copy
        const std::string config_arg = std::string("--config-file=") + config;
        ::execlp("dbus-daemon", "dbus-daemon", config_arg.c_str(), "--nofork", "--nopidfile", "--print-address=3",
                 static_cast<char*>(nullptr));
        ::_exit(127);
      }
      ::close(fds[1]);
      pollfd p{fds[0], POLLIN, 0};
      char c;
      while (::poll(&p, 1, 60000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') address_ += c;
      ::close(fds[0]);
    }
    ::unlink(config);
  }
  ~SessionBus() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

// Gives this test process a session bus of its own in
// DBUS_SESSION_BUS_ADDRESS, which the programs it starts inherit: started
// once (from the main thread), ended with the process. Without a bus, GLib
// (in this process and in those programs) starts one through X11 where
// dbus-launch is installed (the package dbus-x11), which writes under HOME
// and outlives the test. False when dbus-daemon could not be started.
inline bool use_own_session_bus() {
  // Never stopped from here: GLib ends a process whose shared bus
  // connection closes, and this process may hold one to its last moment.
  // The daemon gets SIGTERM when the process is gone.
  static const SessionBus* bus = new SessionBus;
  if (bus->address().empty()) return false;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str(), 1);
  return true;
}

}  // namespace mv::testing
