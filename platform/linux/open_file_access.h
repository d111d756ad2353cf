#pragma once
// The descriptor inside an OpenFile, for the back-end files that work with
// descriptors directly.
#include <utility>

#include "mv/platform/fs.h"

namespace mv::platform {

struct OpenFileAccess {
  // Takes over `fd` from ::open (-1: nothing was opened).
  static OpenFile adopt(int fd) {
    OpenFile f;
    f.fd_ = fd;
    return f;
  }
  static int fd(const OpenFile& f) { return f.fd_; }
  // Gives up the descriptor to a new owner.
  static int release(OpenFile& f) { return std::exchange(f.fd_, -1); }
};

}  // namespace mv::platform
