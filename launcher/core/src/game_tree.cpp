/*
 * Opens a game folder as a FolderTree and removes relative names through it, after sorting them so
 * names sharing a folder come together.
 */
#include "game_tree.h"

#include <algorithm>

namespace mv {

platform::FolderTree open_game_tree(const std::filesystem::path& folder) {
  platform::FolderTree tree;
  (void)platform::FolderTree::open(folder, tree);
  return tree;
}

void remove_names(const platform::FolderTree& tree, std::vector<std::string> rels,
                  const std::function<void()>& after_each) {
  std::sort(rels.begin(), rels.end());
  for (const auto& rel : rels) {
    // after_each runs only for names whose removal reported no error.
    if (!tree.remove_non_folder(rel) && after_each) after_each();
  }
}

}  // namespace mv
