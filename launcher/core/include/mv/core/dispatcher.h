#pragma once
// The launcher's command surface: seventeen named commands in, one reply
// each (a JSON value, or one message string for the player).
#include <functional>
#include <memory>
#include <string_view>

#include "mv/core/app.h"
#include "mv/base/expected.h"
#include "mv/core/host.h"
#include "mv/base/json.h"

namespace mv {

// Called exactly once per handled command, possibly on another thread.
using Reply = std::function<void(Expected<Json>)>;

// Returns false when `name` is not one of the launcher's commands (the
// host then answers "Command {name} not found"); otherwise the command is
// handled and `reply` is (or will be) called.
bool invoke_handler(const std::shared_ptr<App>& app, const std::shared_ptr<Host>& host,
                    std::string_view name, const Json& args, Reply reply);

}  // namespace mv
