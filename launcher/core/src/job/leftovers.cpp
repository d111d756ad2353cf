// What a kill left of the job's own writes in the game folder.
#include <string>
#include <vector>

#include "mv/core/index.h"
#include "mv/core/job.h"
#include "mv/platform/fs.h"

namespace mv {

void remove_write_leftovers(const platform::FolderTree& tree) {
  // .mvlauncher/index.json, relative to the game folder.
  const std::filesystem::path index = index_path({});
  const std::string records = index.parent_path().string();
  std::vector<std::string> cut;
  // Listed and removed through the game folder's handle: a .mvlauncher
  // that is a link is not opened.
  (void)tree.for_each_name(records, [&](std::string_view name) {
    if (platform::is_temp_name_for(name, index)) cut.push_back(records + "/" + std::string(name));
  });
  for (const auto& rel : cut) (void)tree.remove_non_folder(rel);
}

}  // namespace mv
