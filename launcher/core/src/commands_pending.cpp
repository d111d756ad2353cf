// Commands whose bodies have not landed yet answer with a clear sentence.
// Each definition here is removed when its real body arrives.
#include "mv/core/commands.h"

namespace mv {
namespace {
Expected<Json> not_yet() { return err("This command is not available yet."); }
}  // namespace

Expected<Json> launch_game(const std::shared_ptr<App>&, const std::shared_ptr<Host>&, const std::string&) {
  return not_yet();
}
Expected<Json> uninstall_game(App&, const std::string&) { return not_yet(); }
Expected<Json> open_url(const std::string&) { return not_yet(); }
Expected<Json> open_folder(App&, const std::string&) { return not_yet(); }
Expected<Json> self_update_apply(const std::shared_ptr<App>&, const std::shared_ptr<Host>&) { return not_yet(); }
Expected<Json> fetch_json(const std::string&) { return not_yet(); }
Expected<Json> get_catalog() { return not_yet(); }
Expected<Json> self_update_check(App&) { return not_yet(); }
Expected<Json> self_update_download(const std::shared_ptr<App>&, const std::shared_ptr<Host>&) { return not_yet(); }

}  // namespace mv
