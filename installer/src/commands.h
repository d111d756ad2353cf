#pragma once
// The setup program's command surface: get_state, finish, install,
// uninstall and pick_folder.
#include <memory>
#include <string_view>

#include "mv/core/dispatcher.h"
#include "setup.h"

namespace mv::setup {

// Returns false for a name that is not one of the five (the host answers
// with its not-found text). Otherwise `reply` is called exactly once,
// possibly later on a worker thread.
bool invoke_handler(const std::shared_ptr<SetupEnv>& env, const std::shared_ptr<Mode>& mode,
                    std::string_view name, const Json& args, Reply reply);

// Where the folder chooser opens: `start`, or its nearest existing
// ancestor; empty when none exists.
std::filesystem::path picker_start_folder(const std::string& start);
// The chosen folder, with "Morvanta Launcher" appended when asked and not
// already its last component.
std::string picked_folder_result(const std::string& chosen, bool append);

}  // namespace mv::setup
