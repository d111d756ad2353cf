#pragma once
// How the first stage starts the window program it carries: from memory
// where the kernel lets it, else from a private temporary file.
#include <cstddef>
#include <string>
#include <vector>

namespace mv::setup {

// The system calls used, replaceable in tests. Each returns -1 with errno
// set on failure, like the calls themselves.
struct StageSystem {
  int (*memfd_create)(const char* name, unsigned flags);
  // Replaces the process; returns only on failure.
  int (*fexecve)(int fd, char* const argv[], char* const envp[]);
};
StageSystem real_stage_system();

// The in-memory file: marked executable where the kernel knows that mark
// (it refuses to run unmarked ones when vm.memfd_noexec is set); on older
// kernels, which reject the unknown mark, made without it.
int create_program_in_memory(const StageSystem& sys, const char* name);

// Starts `size` bytes at `data` as this process. First from memory; when
// that is refused, from a file in a fresh 0700 folder under the first of
// `temp_roots` that works (the file and its folder are removed before the
// program runs). Returns only on failure, with what went wrong.
std::string start_program_image(const StageSystem& sys, const unsigned char* data, std::size_t size,
                                char* const argv[], char* const envp[], const std::vector<std::string>& temp_roots);

// Where the temporary file may go: $TMPDIR, /tmp, /var/tmp (each once).
std::vector<std::string> stage_temp_roots();

}  // namespace mv::setup
