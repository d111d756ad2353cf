// Looking at every file a manifest lists before the job decides anything.
#include <algorithm>
#include <atomic>
#include <string>
#include <system_error>
#include <thread>

#include "mv/core/job.h"
#include "mv/core/path_check.h"
#include "mv/platform/fs.h"

namespace mv {
namespace {

constexpr std::size_t kMaxThreads = 4;
constexpr std::size_t kBatch = 256;  // files taken by a thread at a time

}  // namespace

std::vector<platform::FileStat> survey_files(const std::filesystem::path& folder, const Manifest& manifest) {
  const std::size_t n = manifest.files.size();
  std::vector<platform::FileStat> seen(n);
  std::atomic<std::size_t> next{0};
  // Names are looked up from the open game folder: the folders above it are
  // not walked again for every file.
  platform::OpenFile dir;
  const bool open = !platform::open_folder(folder, dir);
  auto work = [&] {
    for (std::size_t begin; (begin = next.fetch_add(kBatch)) < n;) {
      const std::size_t end = std::min(n, begin + kBatch);
      for (std::size_t i = begin; i < end; ++i) {
        const std::string& rel = manifest.files[i].path;
        seen[i] = open ? platform::stat_entry_at(dir, normal_rel_path(rel))
                       : platform::stat_entry(join_rel_path(folder, rel), false);
      }
    }
  };
  const std::size_t threads =
      std::min({kMaxThreads, std::max<std::size_t>(1, std::thread::hardware_concurrency()), (n + kBatch - 1) / kBatch});
  std::vector<std::thread> helpers;
  try {
    for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(work);
  } catch (const std::system_error&) {
    // Fewer helpers then; this thread does the rest.
  }
  work();
  for (auto& h : helpers) h.join();
  return seen;
}

}  // namespace mv
