#pragma once
// Child processes, always started without a shell: the program and every
// argument reach the child exactly as given.
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace mv::platform {

// A started child. Move-only; whoever holds it should wait() for it. A
// child dropped without a wait is reaped in the background, so it never
// stays behind as a zombie.
class Process {
 public:
  Process() = default;
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();

  bool valid() const { return pid_ > 0; }
  long id() const { return pid_; }

  // Blocks until the child has ended. Its exit code, or 128 + the signal
  // number when a signal ended it; nullopt when waiting failed (or the
  // child was already waited for).
  std::optional<int> wait();

 private:
  friend std::error_code start_process(const std::filesystem::path&, const std::vector<std::string>&,
                                       const std::filesystem::path&, Process&);
  long pid_ = 0;
};

// Start `program` with `args` (argv[1..]) in `working_dir` (empty: the
// caller's folder). A program without a folder part is looked up in PATH.
// The child gets this process's environment and standard streams. On
// failure (missing program, no exec permission, missing working folder)
// nothing was started and the error says why.
std::error_code start_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                              const std::filesystem::path& working_dir, Process& out);

// Start and forget: the child is reaped in the background and outlives
// this process if it is still running when this one ends.
std::error_code start_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                               const std::filesystem::path& working_dir = {});

}  // namespace mv::platform
