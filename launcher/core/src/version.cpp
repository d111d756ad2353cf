/*
 * Hands out the build's product version, MV_VERSION, as a string view.
 */
#include "mv/core/version.h"

namespace mv {
std::string_view product_version() { return MV_VERSION; }
}  // namespace mv
