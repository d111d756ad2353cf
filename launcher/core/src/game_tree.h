#pragma once
// The game folder as the launcher's removals see it: opened once, and every
// name removed through the open folder that holds it (platform::FolderTree),
// so that a folder swapped for a link never leads a removal outside.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "mv/core/job.h"
#include "mv/platform/folder_tree.h"

namespace mv {

// Removes each name of `rels` (normal relative paths, see normal_rel_path)
// as itself, never a folder; names in one folder one after another, so each
// folder is opened once. Failures are skipped; `after_each` (when given) is
// called after each name removed.
void remove_names(const platform::FolderTree& tree, std::vector<std::string> rels,
                  const std::function<void()>& after_each = {});

}  // namespace mv
