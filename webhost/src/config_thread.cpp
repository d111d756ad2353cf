// The configuration of either program is built on its own thread with a
// large stack.
#include <pthread.h>

#include "mv/webhost/app.h"

namespace mv::webhost {

// Runs `make` on a fresh thread with an 8 MiB stack (8u << 20 = 8388608 bytes) and waits for it.
// Returns nullopt if the thread cannot be configured or created.
std::optional<AppConfig> build_config_on_big_stack(const std::function<AppConfig()>& make) {
  struct Job {
    const std::function<AppConfig()>* make;
    std::optional<AppConfig> config;
  } job{&make, std::nullopt};
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return std::nullopt;
  pthread_t thread;
  // `rc` is -1 when the stack size is refused, so no thread is created and none is joined.
  const int rc = pthread_attr_setstacksize(&attr, 8u << 20) != 0
                     ? -1
                     : pthread_create(
                           &thread, &attr,
                           [](void* p) -> void* {
                             auto* j = static_cast<Job*>(p);
                             j->config = (*j->make)();
                             return nullptr;
                           },
                           &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::nullopt;
  // The thread writes into `job` on this stack, so it must be joined before `job.config` is read
  // or this frame returns.
  pthread_join(thread, nullptr);
  return std::move(job.config);
}

}  // namespace mv::webhost
