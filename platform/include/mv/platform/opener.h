#pragma once
// Hand a link or a folder to the desktop's default application.
#include <string>
#include <system_error>

namespace mv::platform {

// Starts the desktop opener (xdg-open) with `target` as its one argument,
// without a shell, and does not wait for it. The error tells why it could
// not be started.
std::error_code open_with_desktop(const std::string& target);

}  // namespace mv::platform
