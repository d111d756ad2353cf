/*
 * Runs submitted tasks on detached worker threads. Each worker holds its own `shared_ptr` to the
 * queue state, so that state outlives the pool. `spawn` queues a task under the mutex and wakes
 * one worker, which pops the task under the lock and runs it outside the lock. The destructor sets
 * `stop`, discards queued tasks, and wakes every worker without waiting for any of them.
 */
#include "task_pool.h"

#include <cstdio>
#include <exception>

namespace mv::webhost {

TaskPool::TaskPool(unsigned threads) : state_(std::make_shared<State>()) {
  // A request for zero threads still gets one worker, so queued tasks can run.
  if (threads == 0) threads = 1;
  for (unsigned i = 0; i < threads; ++i) {
    std::thread([state = state_] {
      for (;;) {
        std::function<void()> task;
        {
          std::unique_lock lock(state->mutex);
          state->wake.wait(lock, [&] { return state->stop || !state->queue.empty(); });
          // `stop` is checked before the queue, so once stopping no further task starts.
          if (state->stop) return;
          task = std::move(state->queue.front());
          state->queue.pop_front();
        }
        // Exceptions are logged and swallowed so a failing task does not end its worker thread.
        try {
          task();
        } catch (const std::exception& e) {
          std::fprintf(stderr, "mv_webhost: task failed: %s\n", e.what());
        } catch (...) {
          std::fprintf(stderr, "mv_webhost: task failed\n");
        }
      }
    }).detach();
  }
}

TaskPool::~TaskPool() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stop = true;
    state_->queue.clear();
  }
  state_->wake.notify_all();
}

void TaskPool::spawn(std::function<void()> task) {
  {
    std::lock_guard lock(state_->mutex);
    // After the pool starts stopping, new tasks are silently dropped.
    if (state_->stop) return;
    state_->queue.push_back(std::move(task));
  }
  state_->wake.notify_one();
}

}  // namespace mv::webhost
