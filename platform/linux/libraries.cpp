#include "mv/platform/libraries.h"

#include <dlfcn.h>

namespace mv::platform {

std::string load_library_for_program(const std::string& name) {
  // Lazy, as the loader binds a program's own needs; global, so that calls
  // the program makes into it (bound when first made) find it.
  if (dlopen(name.c_str(), RTLD_LAZY | RTLD_GLOBAL) != nullptr) return {};
  const char* why = dlerror();
  return why != nullptr ? why : "cannot load " + name;
}

}  // namespace mv::platform
