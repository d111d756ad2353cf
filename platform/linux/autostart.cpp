// Placeholder until the autostart entry writer lands.
#include "mv/platform/autostart.h"

namespace mv::platform {

std::error_code enable_autostart(const std::filesystem::path&) {
  return std::make_error_code(std::errc::function_not_supported);
}
std::error_code disable_autostart() { return std::make_error_code(std::errc::function_not_supported); }

}  // namespace mv::platform
