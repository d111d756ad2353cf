#pragma once
// Whether the launcher runs, and ending it before its files change.
#include "mv/base/expected.h"
#include "setup.h"

namespace mv::setup {

bool launcher_running(const SetupEnv& env);

// Asks running launchers to end, insists after a while, and polls up to
// 40 times 150 ms apart. Error: the still-running text.
Status stop_launcher(const SetupEnv& env);

}  // namespace mv::setup
