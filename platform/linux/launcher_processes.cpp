/*
 * Finds other running processes of the current real user whose executable has a given file name,
 * by scanning /proc, and signals a list of them. For each numeric /proc entry other than itself,
 * find_launcher_processes gathers the exe link, the real uid from status, and whether the
 * executable file has been deleted. is_launcher_process then decides from that record alone.
 */
#include "mv/platform/launcher_processes.h"

#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace mv::platform {
namespace {

// The kernel appends this to the exe link once the running file has been unlinked.
constexpr std::string_view kDeleted = " (deleted)";

std::string_view base_name(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool real_uid_of(const std::string& proc_dir, uid_t& uid) {
  std::ifstream status(proc_dir + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // The "Uid:" line lists real, effective, saved and filesystem ids; strtoul reads only the
    // first, the real one.
    if (line.rfind("Uid:", 0) == 0) {
      char* end = nullptr;
      const unsigned long v = std::strtoul(line.c_str() + 4, &end, 10);
      if (end == line.c_str() + 4) return false;
      uid = static_cast<uid_t>(v);
      return true;
    }
  }
  return false;
}

}  // namespace

bool is_launcher_process(const ProcessSeen& seen, std::string_view exe_name, uid_t uid) {
  if (seen.real_uid != uid || exe_name.empty() || seen.exe_link.empty() || seen.exe_link[0] != '/')
    return false;
  std::string_view link = seen.exe_link;
  // Only the file name is compared, so "/opt/a/launcher" and "/tmp/launcher" both match
  // "launcher".
  if (base_name(link) == exe_name) return true;
  // A replaced executable: "<path> (deleted)", counted only when the file is gone.
  if (seen.exe_unlinked && link.size() > kDeleted.size() &&
      link.substr(link.size() - kDeleted.size()) == kDeleted) {
    link.remove_suffix(kDeleted.size());
    return base_name(link) == exe_name;
  }
  return false;
}

std::vector<pid_t> find_launcher_processes(std::string_view exe_name) {
  std::vector<pid_t> found;
  DIR* proc = opendir("/proc");
  if (!proc) return found;
  const uid_t me = getuid();
  const pid_t self = getpid();
  while (dirent* e = readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (*e->d_name == '\0' || *end != '\0' || pid <= 0 || pid == self) continue;
    const std::string dir = std::string("/proc/") + e->d_name;
    ProcessSeen seen;
    char buf[4096];
    const ssize_t n = readlink((dir + "/exe").c_str(), buf, sizeof buf);
    // A link that fills the buffer may be cut short and is skipped, as are links that cannot be
    // read at all.
    if (n <= 0 || n == static_cast<ssize_t>(sizeof buf)) continue;
    seen.exe_link.assign(buf, static_cast<std::size_t>(n));
    if (!real_uid_of(dir, seen.real_uid)) continue;
    struct stat st {};
    // stat follows the link to the running file; a link count of zero shows the file is truly
    // gone, not merely named with the suffix.
    seen.exe_unlinked = stat((dir + "/exe").c_str(), &st) == 0 && st.st_nlink == 0;
    if (is_launcher_process(seen, exe_name, me)) found.push_back(static_cast<pid_t>(pid));
  }
  closedir(proc);
  return found;
}

// pids of zero or below are skipped because kill would treat them as process groups; kill errors
// are ignored.
void signal_processes(const std::vector<pid_t>& pids, int signal) {
  for (pid_t pid : pids)
    if (pid > 0) kill(pid, signal);
}

}  // namespace mv::platform
