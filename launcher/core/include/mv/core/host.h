#pragma once
// What the launcher core needs from whoever hosts it: the window program
// (launcher/shell) or the headless driver (tools/mvctl). The core never
// talks to a window directly.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "mv/base/json.h"

namespace mv {

class Host {
 public:
  virtual ~Host() = default;

  // Send an event to every page. Thread-safe, fire-and-forget.
  virtual void emit(std::string_view event, const Json& payload) = 0;

  // Ask the application to end with this code. Returns at once; the
  // process ends through the host's event loop.
  virtual void exit_app(int code) = 0;

  // Hide the main window (game started with on_launch "minimise", or
  // hide_to_tray). A host without a window ignores it.
  virtual void hide_window() = 0;

  // Show a folder chooser starting at `start`; `done` receives the chosen
  // path, or nullopt when cancelled or when the host has no dialogs. May be
  // called on any thread; `done` may run on any thread.
  virtual void pick_folder(const std::string& start,
                           std::function<void(std::optional<std::string>)> done) = 0;

  // Run `task` on the asynchronous task pool (the commands that wait on
  // the network or a dialog).
  virtual void spawn_task(std::function<void()> task) = 0;
};

}  // namespace mv
