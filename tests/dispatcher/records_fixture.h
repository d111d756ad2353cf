#pragma once
// A game folder's records and a build for the job's file steps, as the
// tests set them up: every file one byte long, with one made-up digest.
#include <string>
#include <utility>
#include <vector>

#include "mv/core/index.h"
#include "mv/core/manifest.h"

namespace mv::test {

inline Index records_of(const std::vector<std::string>& paths) {
  Index index;
  for (const auto& p : paths) index.files[p] = IdxFile{1, std::string(64, 'a'), 1};
  return index;
}

inline Manifest build_of(const std::vector<std::string>& paths, std::vector<std::string> keep = {}) {
  Manifest m;
  m.version = "2";
  m.blobs = "blobs";
  m.keep = std::move(keep);
  for (const auto& p : paths) m.files.push_back({p, 1, std::string(64, 'a')});
  return m;
}

}  // namespace mv::test
