/*
 * Starts programs with posix_spawn and makes sure each child is reaped. A Process owns one pid
 * until wait collects it, and moving it hands the pid over. Destroying or overwriting a Process
 * that still holds a pid passes it to a detached thread that waits on it. start_detached puts the
 * child in a new session and hands it to such a thread straight away.
 */
#include "mv/platform/process.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <system_error>
#include <thread>

extern char** environ;

namespace mv::platform {
namespace {

void reap_in_background(long pid) {
  try {
    std::thread([pid] {
      int status = 0;
      // Only EINTR retries; any other failure ends the thread.
      while (::waitpid(static_cast<pid_t>(pid), &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the child stays a zombie until this process ends.
  }
}

std::error_code spawn(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::filesystem::path& working_dir, bool new_session, long& pid_out) {
  std::vector<std::string> storage;
  storage.reserve(args.size() + 1);
  // argv[0] is the program exactly as given.
  storage.push_back(program.string());
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into storage's strings, so storage must outlive the spawn call.
  for (auto& a : storage) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  // The child starts clean: no descriptors of ours beyond the standard
  // three, default signal handling, nothing blocked.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (!working_dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, working_dir.c_str());
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (new_session) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&attr, flags);

  pid_t pid = 0;
  // A bare name is searched for in PATH; any slash, even in "./tool", uses the path as given.
  const bool search_path = program.native().find('/') == std::string::npos;
  int rc = search_path ? ::posix_spawnp(&pid, storage[0].c_str(), &actions, &attr, argv.data(), environ)
                       : ::posix_spawn(&pid, storage[0].c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number instead of setting errno.
  if (rc != 0) return {rc, std::system_category()};
  pid_out = pid;
  return {};
}

}  // namespace

Process::Process(Process&& other) noexcept : pid_(other.pid_) { other.pid_ = 0; }

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    if (pid_ > 0) reap_in_background(pid_);
    pid_ = other.pid_;
    other.pid_ = 0;
  }
  return *this;
}

Process::~Process() {
  if (pid_ > 0) reap_in_background(pid_);
}

std::optional<int> Process::wait() {
  if (pid_ <= 0) return std::nullopt;
  const auto pid = static_cast<pid_t>(pid_);
  // Cleared before waiting, so after any outcome the destructor does not wait on this pid again.
  pid_ = 0;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  if (r != pid) return std::nullopt;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // As shells report it: a child killed by SIGKILL (9) gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return std::nullopt;
}

std::error_code start_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                              const std::filesystem::path& working_dir, Process& out) {
  long pid = 0;
  if (auto ec = spawn(program, args, working_dir, false, pid)) return ec;
  // Assigning an empty Process first hands any child that out still held to a background reaper.
  out = Process();
  out.pid_ = pid;
  return {};
}

std::error_code start_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                               const std::filesystem::path& working_dir) {
  long pid = 0;
  if (auto ec = spawn(program, args, working_dir, true, pid)) return ec;
  reap_in_background(pid);
  return {};
}

}  // namespace mv::platform
