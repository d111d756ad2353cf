#pragma once
// Bodies of the commands that live outside the dispatcher. The dispatcher
// reads the arguments and routes here; synchronous bodies run on the main
// thread, the asynchronous ones on the host's task pool.
#include <memory>
#include <string>

#include "mv/core/app.h"
#include "mv/base/expected.h"
#include "mv/core/host.h"
#include "mv/base/json.h"

namespace mv {

// Synchronous.
Expected<Json> start_job(const std::shared_ptr<App>& app, const std::shared_ptr<Host>& host,
                         const std::string& id, const std::string& folder,
                         const std::string& channel, const std::string& manifest, bool force);
Expected<Json> launch_game(const std::shared_ptr<App>& app, const std::shared_ptr<Host>& host,
                           const std::string& id);
Expected<Json> uninstall_game(App& app, const std::string& id);
Expected<Json> open_url(const std::string& url);
Expected<Json> open_folder(App& app, const std::string& id);
Expected<Json> self_update_apply(const std::shared_ptr<App>& app, const std::shared_ptr<Host>& host);

// Asynchronous (called on a task-pool thread).
Expected<Json> fetch_json(const std::string& url);
Expected<Json> get_catalog();
Expected<Json> self_update_check(App& app);
Expected<Json> self_update_download(const std::shared_ptr<App>& app, const std::shared_ptr<Host>& host);

}  // namespace mv
