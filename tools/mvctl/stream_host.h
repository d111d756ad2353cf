#pragma once
// A Host without a window: replies and events become JSON lines on one
// writer, dialogs answer "cancelled", asynchronous tasks run on their own
// threads. mvctl drives the launcher core through it; tests can use it to
// collect what the core emits.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "mv/core/app.h"
#include "mv/base/expected.h"
#include "mv/core/host.h"
#include "mv/base/json.h"

namespace mv::tools {

class StreamHost : public Host {
 public:
  // `write_line` receives one whole line (without its line break) at a time,
  // never concurrently. `on_exit` runs when the core asks the program to end
  // from a thread other than the one that called dispatch_line.
  StreamHost(std::function<void(const std::string&)> write_line, std::function<void(int)> on_exit);

  void emit(std::string_view event, const Json& payload) override;
  void exit_app(int code) override;
  void hide_window() override {}
  void pick_folder(const std::string& start, std::function<void(std::optional<std::string>)> done) override;
  void spawn_task(std::function<void()> task) override;

  // One reply line: {"id": id, "ok": value} or {"id": id, "err": text}.
  void reply(const Json& id, const Expected<Json>& result);

  // Blocks until every task started by spawn_task has returned.
  void wait_for_tasks();

  // The code asked for by exit_app, if any.
  std::optional<int> exit_requested() const;

  // Marks the calling thread as the one reading requests: exit_app called
  // there only records the request, and the reader ends after its reply.
  void set_reader_thread();

 private:
  void write(const Json& line);

  std::function<void(const std::string&)> write_line_;
  std::function<void(int)> on_exit_;
  std::mutex write_mutex_;

  mutable std::mutex state_mutex_;
  std::condition_variable tasks_done_;
  std::size_t tasks_ = 0;
  std::optional<int> exit_code_;
  std::optional<std::thread::id> reader_;
};

// Handles one request line {"id": …, "cmd": "<name>", "args": {…}} through
// the launcher's dispatcher; the reply goes out through `host` (at once for
// synchronous commands, later for asynchronous ones). A line that is not
// such a request is answered with an error whose id is the line's id when
// one could be read, else null.
void dispatch_line(const std::shared_ptr<App>& app, const std::shared_ptr<StreamHost>& host, std::string_view line);

}  // namespace mv::tools
