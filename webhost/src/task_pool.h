#pragma once
// A fixed set of worker threads for the asynchronous commands. The workers
// share their queue with the pool by reference count, so destroying the
// pool never waits for a task that blocks: the workers finish their current
// task and then stop.
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace mv::webhost {

class TaskPool {
 public:
  explicit TaskPool(unsigned threads);
  ~TaskPool();
  void spawn(std::function<void()> task);

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> queue;
    bool stop = false;
  };
  std::shared_ptr<State> state_;
};

}  // namespace mv::webhost
