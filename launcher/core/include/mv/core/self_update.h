#pragma once
// The launcher replacing its own executable (self_update_* in commands.h
// are the commands, working on the running executable).
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "mv/core/app.h"
#include "mv/core/expected.h"
#include "mv/core/host.h"
#include "mv/core/json.h"

namespace mv {

// "<exe>.new", "<exe>.old", "<exe>.old-<unix seconds>".
std::filesystem::path update_new_path(const std::filesystem::path& exe);
std::filesystem::path update_old_path(const std::filesystem::path& exe);

// The commands for a given executable path and server base (tests and
// tools drive a copy of a program instead of the running one).
Expected<Json> self_update_check_from(std::string_view base);
Expected<Json> self_update_download_for(const std::shared_ptr<App>& app, const std::shared_ptr<Host>& host,
                                        const std::filesystem::path& exe, std::string_view base);
// `restart` false: swap only, do not start the new program nor exit (the
// caller does that).
Expected<Json> self_update_apply_for(const std::shared_ptr<App>& app, const std::shared_ptr<Host>& host,
                                     const std::filesystem::path& exe, bool restart = true);

// True while this process downloads a new launcher or holds a verified one
// that waits to be applied; the start-up clean-up then keeps "<exe>.new".
// `f` runs with that state held still, so a download can neither begin nor
// finish meanwhile.
void with_update_files_held(const std::function<void(bool in_use)>& f);

}  // namespace mv
