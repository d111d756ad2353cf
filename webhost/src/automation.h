#pragma once
// The automation seam: a Unix socket on which a client sends page script
// (the body of an async function) and gets back one line, "ok <json>" or
// "err <message>". Off unless the program sets a socket path; tests and the
// demo use it to drive the real page.
#include <functional>
#include <memory>
#include <string>

namespace mv::webhost {

class AutomationServer {
 public:
  // `run` is called on the server's thread with the script and a callback
  // that answers the client (from any thread, once).
  using Runner = std::function<void(std::string script, std::function<void(bool ok, std::string text)> answer)>;
  // Refuses a path that exists and is not a socket of this user; the
  // socket file is removed when the server is destroyed.
  static std::unique_ptr<AutomationServer> start(const std::string& path, Runner run, std::string* error);
  virtual ~AutomationServer() = default;
};

}  // namespace mv::webhost
