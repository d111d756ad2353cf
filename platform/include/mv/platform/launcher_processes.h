#pragma once
// Finding and ending the current user's running launcher processes. On
// Linux a /proc scan: a process counts when its executable (/proc/PID/exe)
// has exactly the launcher's file name; the process name (comm) and
// partial names never count. Other users' processes and the calling
// process are never matched.
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace mv::platform {

// What the /proc scan saw of one process.
struct ProcessSeen {
  std::string exe_link;      // readlink of /proc/PID/exe
  bool exe_unlinked = false;  // the executable's file has no links left
  uid_t real_uid = 0;
};

// Whether that process is a launcher of `exe_name` for user `uid`. A file
// replaced while running shows as "<path> (deleted)"; it still counts when
// the file really is gone.
bool is_launcher_process(const ProcessSeen& seen, std::string_view exe_name, uid_t uid);

// Process ids of the current user's processes running `exe_name`.
std::vector<pid_t> find_launcher_processes(std::string_view exe_name);

// Send `signal` to each process; failures (already gone) are ignored.
void signal_processes(const std::vector<pid_t>& pids, int signal);

}  // namespace mv::platform
