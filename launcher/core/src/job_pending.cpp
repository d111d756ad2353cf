// The install job answers with a clear sentence until it lands.
#include "mv/core/commands.h"

namespace mv {

Expected<Json> start_job(const std::shared_ptr<App>&, const std::shared_ptr<Host>&, const std::string&,
                         const std::string&, const std::string&, const std::string&, bool) {
  return err("This command is not available yet.");
}

}  // namespace mv
