#include "mv/platform/opener.h"

#include "mv/platform/process.h"

namespace mv::platform {

std::error_code open_with_desktop(const std::string& target) {
  // xdg-open knows no "--"; callers pass https links and absolute folder
  // paths only, so the operand can never look like an option.
  return start_detached("xdg-open", {target});
}

}  // namespace mv::platform
