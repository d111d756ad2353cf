#pragma once
#include <string_view>

namespace mv {
// Product version of the launcher and its setup program.
std::string_view product_version();
}  // namespace mv
