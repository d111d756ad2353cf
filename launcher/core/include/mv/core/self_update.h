#pragma once
// The launcher replacing its own executable (self_update_* in commands.h
// are the commands, working on the running executable).
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "mv/core/app.h"
#include "mv/base/expected.h"
#include "mv/core/host.h"
#include "mv/base/json.h"
#include "mv/platform/clock.h"

namespace mv {

// "<exe>.new", "<exe>.old", "<exe>.old-<unix seconds>".
std::filesystem::path update_new_path(const std::filesystem::path& exe);
std::filesystem::path update_old_path(const std::filesystem::path& exe);

// The commands for a given executable path and server base (tests and
// tools drive a copy of a program instead of the running one).
Expected<Json> self_update_check_from(std::string_view base);
Expected<Json> self_update_download_for(const std::shared_ptr<App>& app, const std::shared_ptr<Host>& host,
                                        const std::filesystem::path& exe, std::string_view base);
// `sleeper` paces the rename retries.
Expected<Json> self_update_apply_for(const std::shared_ptr<App>& app, const std::shared_ptr<Host>& host,
                                     const std::filesystem::path& exe,
                                     platform::Sleeper& sleeper = platform::system_sleeper());

// Whether this process needs `file` for its update: a new file it is
// downloading or holds verified, waiting to be applied, or the old file of
// a swap under way (the start-up clean-up then keeps it). `f` runs with
// that state held still, so no download or swap can begin or end meanwhile.
void with_update_file_held(const std::filesystem::path& file, const std::function<void(bool in_use)>& f);

}  // namespace mv
