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

std::vector<platform::FileStat> survey_files(const platform::FolderTree& tree, const Manifest& manifest) {
  const std::size_t n = manifest.files.size();
  std::vector<platform::FileStat> seen(n);
  if (!tree.is_open()) return seen;
  std::atomic<std::size_t> next{0};
  // Names are looked up from the open game folder, each thread through a
  // handle of its own: the folders above it are not walked again for every
  // file, and no link is followed on the way.
  auto work = [&](const platform::FolderTree& mine) {
    for (std::size_t begin; (begin = next.fetch_add(kBatch)) < n;) {
      const std::size_t end = std::min(n, begin + kBatch);
      for (std::size_t i = begin; i < end; ++i) seen[i] = mine.stat(normal_rel_path(manifest.files[i].path));
    }
  };
  const std::size_t threads =
      std::min({kMaxThreads, std::max<std::size_t>(1, std::thread::hardware_concurrency()), (n + kBatch - 1) / kBatch});
  std::vector<std::thread> helpers;
  try {
    for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back([&work, mine = tree.share()] { work(mine); });
  } catch (const std::system_error&) {
    // Fewer helpers then; this thread does the rest.
  }
  work(tree);
  for (auto& h : helpers) h.join();
  return seen;
}

std::vector<platform::FileStat> survey_files(const std::filesystem::path& folder, const Manifest& manifest) {
  platform::FolderTree tree;
  (void)platform::FolderTree::open(folder, tree);
  return survey_files(tree, manifest);
}

}  // namespace mv
