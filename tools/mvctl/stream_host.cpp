/*
 * Turns the Host interface into JSON lines: replies and events are serialized and handed to one
 * line writer under write_mutex_, so lines from the reader thread and from task threads never
 * interleave. dispatch_line parses one request line and passes its command to invoke_handler with
 * a callback that replies at once or later. spawn_task counts its detached threads in tasks_, and
 * wait_for_tasks blocks on tasks_done_ until that count is zero. exit_app keeps the first code. On
 * the thread marked by set_reader_thread it only records it, for the reader to check through
 * exit_requested after each line; from any other thread it calls on_exit_ under the writer lock.
 */
#include "stream_host.h"

#include <thread>
#include <utility>

#include "mv/base/command_args.h"
#include "mv/core/dispatcher.h"

namespace mv::tools {

StreamHost::StreamHost(std::function<void(const std::string&)> write_line, std::function<void(int)> on_exit)
    : write_line_(std::move(write_line)), on_exit_(std::move(on_exit)) {}

void StreamHost::write(const Json& line) {
  // Serializing before taking the lock keeps the locked section to the write itself.
  std::string text = json::dump_compact(line);
  std::lock_guard lock(write_mutex_);
  write_line_(text);
}

void StreamHost::emit(std::string_view event, const Json& payload) {
  write(Json{{"event", event}, {"payload", payload}});
}

void StreamHost::reply(const Json& id, const Expected<Json>& result) {
  if (result) {
    write(Json{{"id", id}, {"ok", *result}});
  } else {
    write(Json{{"id", id}, {"err", result.error()}});
  }
}

void StreamHost::exit_app(int code) {
  {
    std::lock_guard lock(state_mutex_);
    // Only the first code is kept; a later exit_app call leaves it unchanged.
    if (!exit_code_) exit_code_ = code;
    if (reader_ && *reader_ == std::this_thread::get_id()) return;
  }
  // Asked from a job or task thread: end now, with everything written so far
  // already out (the writer lock orders us after any line in progress).
  std::lock_guard lock(write_mutex_);
  // on_exit_ runs while write_mutex_ is still held, so no other thread can start a line after this
  // point.
  on_exit_(code);
}

void StreamHost::pick_folder(const std::string&, std::function<void(std::optional<std::string>)> done) {
  done(std::nullopt);
}

void StreamHost::spawn_task(std::function<void()> task) {
  {
    std::lock_guard lock(state_mutex_);
    ++tasks_;
  }
  // The thread captures this, so the StreamHost must outlive every task; calling wait_for_tasks
  // before it goes away keeps that rule.
  std::thread([this, task = std::move(task)] {
    task();
    std::lock_guard lock(state_mutex_);
    // The count drops under state_mutex_, the same lock the waiter's predicate reads under, so the
    // last notification cannot be missed.
    if (--tasks_ == 0) tasks_done_.notify_all();
  }).detach();
}

void StreamHost::wait_for_tasks() {
  std::unique_lock lock(state_mutex_);
  tasks_done_.wait(lock, [this] { return tasks_ == 0; });
}

std::optional<int> StreamHost::exit_requested() const {
  std::lock_guard lock(state_mutex_);
  return exit_code_;
}

void StreamHost::set_reader_thread() {
  std::lock_guard lock(state_mutex_);
  reader_ = std::this_thread::get_id();
}

void dispatch_line(const std::shared_ptr<App>& app, const std::shared_ptr<StreamHost>& host, std::string_view line) {
  auto request = json::parse(line);
  // A line that is not JSON, or not an object, has no readable id, so its reply carries a null id.
  if (!request) return host->reply(nullptr, err("bad request: " + request.error()));
  if (!request->is_object()) return host->reply(nullptr, err("bad request: expected a JSON object"));
  // The id is echoed as whatever JSON value it is, not only a number; a missing id is answered as
  // null.
  Json id = request->contains("id") ? (*request)["id"] : Json(nullptr);
  auto cmd = request->find("cmd");
  if (cmd == request->end() || !cmd->is_string()) {
    return host->reply(id, err("bad request: \"cmd\" must be a string"));
  }
  // Missing args become an empty object; args that are present are passed on as they are, whatever
  // their type.
  Json args = request->contains("args") ? (*request)["args"] : Json::object();
  const std::string name = cmd->get<std::string>();
  bool handled = invoke_handler(app, host, name, args,
                                [host, id](Expected<Json> result) { host->reply(id, result); });
  // A false result means no handler has that name, and the reply uses the dispatcher's not-found
  // text.
  if (!handled) host->reply(id, err(command_not_found_text(name)));
}

}  // namespace mv::tools
