// mvserve: serves a published tree (blobs, manifests, api/v1 documents)
// over HTTP or HTTPS on loopback, with Range, HEAD and Content-Length, plus
// faults that tests switch on. Prints the bound port as the first line of
// stdout and stops by itself after --max-seconds, or on SIGTERM/SIGINT.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace fs = std::filesystem;

namespace {

// Printed on stdout for --help, and on stderr after an unknown option or a failed check of the
// required options.
constexpr const char* kUsage = R"(usage: mvserve --root DIR [options]

Serves the files under DIR read-only. GET and HEAD, single byte ranges
("Range: bytes=N-" and "bytes=N-M"), Content-Length on every answer.
The first line on stdout is the port; then one line per request on stderr
with --verbose.

  --root DIR            folder to serve (required)
  --host ADDR           address to bind (default 127.0.0.1)
  --port N              port, 0 picks a free one (default 0)
  --cert FILE --key FILE  serve HTTPS with this certificate and key (PEM)
  --max-seconds N       stop after N seconds (default 600)
  --verbose             log each request on stderr

Faults (for tests; they apply to requests whose path contains
--fault-match, default every file, and only to the first --fault-count
such requests, default all):
  --fault-match TEXT    which paths the faults below hit
  --fault-count N       how many matching requests get them
  --status CODE         answer CODE (e.g. 503) instead of the file
  --corrupt             flip the first byte of the body
  --truncate N          send at most N bytes of the body, then close
  --stall SECONDS       after the first half of the body, send nothing
                        for SECONDS (bounded by --max-seconds)
  --delay-ms N          wait N ms before answering every request
  --redirect URL        answer 302 to URL + the request path

GET /__stats answers {"requests": N, "bytes": N, "gets": {"<path>": N}}:
requests and body bytes served so far (the stats request itself excluded).
)";

// Set by the signal handlers, by the watcher thread and after listening ends; the sleeps and the
// body provider poll it so that long waits and bodies end early.
std::atomic<bool> g_stop{false};
void on_signal(int) { g_stop = true; }

// A truncate of -1 means no byte limit, a status of 0 means no status fault, and a stall of 0
// means no pause; the parsed options never store a negative value.
struct Faults {
  std::string match;
  long count = -1;  // -1: every matching request
  int status = 0;
  bool corrupt = false;
  long long truncate = -1;
  double stall_seconds = 0;
  long delay_ms = 0;
  std::string redirect;
};

// Handler threads run at once, so the one mutex guards all three counters together.
struct Stats {
  std::mutex mutex;
  std::uint64_t requests = 0;
  std::uint64_t bytes = 0;
  std::map<std::string, std::uint64_t> gets;
};

// Accepts only a path that starts with '/', has no "." or ".." part, and holds no backslash or NUL
// byte. For example, "/a/../b" is refused at the ".." part.
bool safe_request_path(const std::string& p) {
  if (p.empty() || p[0] != '/') return false;
  fs::path rel(p.substr(1));
  for (const auto& part : rel) {
    if (part == ".." || part == ".") return false;
  }
  return p.find('\\') == std::string::npos && p.find('\0') == std::string::npos;
}

// The extension is matched case-sensitively, so ".JSON" falls through to octet-stream.
std::string content_type(const fs::path& p) {
  auto ext = p.extension().string();
  if (ext == ".json") return "application/json";
  if (ext == ".html") return "text/html";
  return "application/octet-stream";
}

// Succeeds only when the whole string is one base-10 number that fits in a long long. "12x" stops
// at 'x', and "" leaves end at s, so both fail; a leading '-' parses, and the caller refuses it.
bool parse_long(const char* s, long long& out) {
  char* end = nullptr;
  errno = 0;
  out = std::strtoll(s, &end, 10);
  return errno == 0 && end && *end == '\0' && end != s;
}

}  // namespace

// Parses and checks the options, builds the HTTP or HTTPS server, registers the handlers, binds,
// prints the port and serves until stopped.
int main(int argc, char** argv) {
  std::string root, host = "127.0.0.1", cert, key;
  long long port = 0, max_seconds = 600;
  bool verbose = false;
  Faults faults;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the next argument as this option's value by advancing i, so the loop skips it; a
    // missing value ends the process with code 2.
    auto value = [&](const char* name) -> const char* {
      if (i + 1 >= argc) {
        std::cerr << "mvserve: " << name << " needs a value\n";
        std::exit(2);
      }
      return argv[++i];
    };
    // Also refuses negatives. Some call sites then narrow the value to long or int.
    auto number = [&](const char* name) -> long long {
      long long v = 0;
      if (!parse_long(value(name), v) || v < 0) {
        std::cerr << "mvserve: " << name << " needs a non-negative whole number\n";
        std::exit(2);
      }
      return v;
    };
    if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (a == "--root") root = value("--root");
    else if (a == "--host") host = value("--host");
    else if (a == "--port") port = number("--port");
    else if (a == "--cert") cert = value("--cert");
    else if (a == "--key") key = value("--key");
    else if (a == "--max-seconds") max_seconds = number("--max-seconds");
    else if (a == "--verbose") verbose = true;
    else if (a == "--fault-match") faults.match = value("--fault-match");
    else if (a == "--fault-count") faults.count = static_cast<long>(number("--fault-count"));
    else if (a == "--status") faults.status = static_cast<int>(number("--status"));
    else if (a == "--corrupt") faults.corrupt = true;
    else if (a == "--truncate") faults.truncate = number("--truncate");
    else if (a == "--stall") faults.stall_seconds = static_cast<double>(number("--stall"));
    else if (a == "--delay-ms") faults.delay_ms = static_cast<long>(number("--delay-ms"));
    else if (a == "--redirect") faults.redirect = value("--redirect");
    else {
      std::cerr << "mvserve: unknown option " << a << "\n" << kUsage;
      return 2;
    }
  }
  // Needs --root, a port that fits 16 bits, and --cert and --key either both given or both absent.
  if (root.empty() || port > 65535 || (cert.empty() != key.empty())) {
    std::cerr << kUsage;
    return 2;
  }
  std::error_code ec;
  // canonical makes base absolute with symlinks resolved, and fails when the folder does not
  // exist.
  const fs::path base = fs::canonical(root, ec);
  if (ec || !fs::is_directory(base)) {
    std::cerr << "mvserve: not a folder: " << root << "\n";
    return 2;
  }

  // SSLServer derives from Server, so everything below works through the base reference whichever
  // one was built.
  std::unique_ptr<httplib::Server> server;
  if (!cert.empty()) {
    auto ssl = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
    if (!ssl->is_valid()) {
      std::cerr << "mvserve: cannot load certificate " << cert << " / key " << key << "\n";
      return 2;
    }
    server = std::move(ssl);
  } else {
    server = std::make_unique<httplib::Server>();
  }
  httplib::Server& svr = *server;
  svr.set_tcp_nodelay(true);  // head and body go out as separate writes
  // A high per-connection limit lets a client reuse one kept-alive connection for a whole test
  // run.
  svr.set_keep_alive_max_count(100000);
  svr.set_write_timeout(std::chrono::seconds(60));
  svr.set_read_timeout(std::chrono::seconds(60));

  // Fixed once at start. Both the watcher and every sleep stop at it, so with --max-seconds 0 the
  // watcher ends the server at once.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(max_seconds);
  Stats stats;
  // Guards faults_used, which counts the requests that have already received faults.
  std::mutex fault_mutex;
  long faults_used = 0;

  // Whether this request gets the faults (counting it when it does).
  auto take_fault = [&](const std::string& path) {
    // Paths that do not contain the match text return before the lock and use none of the count.
    // With --fault-count 2, the first two matching requests get the faults and the third does not;
    // -1 never runs out.
    if (!faults.match.empty() && path.find(faults.match) == std::string::npos) return false;
    std::lock_guard lock(fault_mutex);
    if (faults.count >= 0 && faults_used >= faults.count) return false;
    ++faults_used;
    return true;
  };
  // Polls every 20 ms and ends at the earlier of now+d and the deadline, or at a stop. A 1000 ms
  // delay with 300 ms left before the deadline sleeps about 300 ms.
  auto sleep_until_stop = [&](std::chrono::milliseconds d) {
    auto until = std::min(std::chrono::steady_clock::now() + d, deadline);
    while (!g_stop && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  };

  // This route is registered before the catch-all pattern so that this handler answers it, and the
  // counters below never see it.
  svr.Get("/__stats", [&](const httplib::Request&, httplib::Response& res) {
    nlohmann::json j;
    {
      std::lock_guard lock(stats.mutex);
      j["requests"] = stats.requests;
      j["bytes"] = stats.bytes;
      j["gets"] = stats.gets;
    }
    res.set_content(j.dump(), "application/json");
  });

  // cpp-httplib also routes HEAD to GET handlers, so one handler serves both.
  svr.Get(R"(/.*)", [&](const httplib::Request& req, httplib::Response& res) {
    const std::string path = req.path;
    {
      std::lock_guard lock(stats.mutex);
      ++stats.requests;
      // HEAD adds to requests but not to the per-path GET map.
      if (req.method == "GET") ++stats.gets[path];
    }
    if (verbose) {
      std::cerr << req.method << " " << path << (req.has_header("Range") ? " " + req.get_header_value("Range") : "")
                << "\n";
    }
    // The delay applies to every request, before the path check and the fault match.
    if (faults.delay_ms > 0) sleep_until_stop(std::chrono::milliseconds(faults.delay_ms));
    if (!safe_request_path(path)) {
      res.status = 400;
      return;
    }
    // substr(1) drops the leading '/'. Joining an absolute path would replace base instead of
    // going beneath it.
    const fs::path file = base / fs::path(path.substr(1));
    std::error_code fec;
    // A directory or a missing entry gives 404. The error code keeps a failing check from
    // throwing.
    if (!fs::is_regular_file(file, fec)) {
      res.status = 404;
      res.set_content("not found\n", "text/plain");
      return;
    }
    // Taken only after the path and file checks, so requests answered 400 or 404 use none of the
    // fault count.
    const bool faulty = take_fault(path);
    // The redirect is checked before the status, so with both set a faulty request gets the 302.
    if (faulty && !faults.redirect.empty()) {
      res.set_redirect(faults.redirect + path, 302);
      return;
    }
    if (faulty && faults.status) {
      res.status = faults.status;
      res.set_content("fault\n", "text/plain");
      return;
    }
    const auto size = static_cast<std::size_t>(fs::file_size(file, fec));
    // Shared pointers keep the stream and counters alive for the provider, which runs after this
    // handler has returned.
    auto stream = std::make_shared<std::ifstream>(file, std::ios::binary);
    // Per response: bytes of the body sent so far (across ranges).
    auto sent = std::make_shared<std::uint64_t>(0);
    auto stalled = std::make_shared<bool>(false);
    // cpp-httplib calls the provider repeatedly with file offsets that cover the requested range,
    // or the whole file. Returning false drops the connection mid-body.
    res.set_content_provider(
        size, content_type(file),
        [&, stream, sent, stalled, faulty, size](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          if (g_stop) return false;
          // At most 64 KiB per call, so faults and stops act between chunks.
          std::size_t n = std::min<std::size_t>(length, 64 * 1024);
          // Stalls once per response, when the bytes sent (not the file offset) reach half the
          // file size. For a 1000-byte file, the first call is capped at 500 bytes below, and the
          // next call sees 500 and pauses.
          if (faulty && faults.stall_seconds > 0 && !*stalled && *sent >= size / 2) {
            *stalled = true;
            sleep_until_stop(std::chrono::milliseconds(static_cast<long long>(faults.stall_seconds * 1000)));
            if (g_stop) return false;
          }
          // With --truncate 100 on a 1000-byte file, the first call sends 100 bytes and the next
          // returns false. With 0, nothing is sent.
          if (faulty && faults.truncate >= 0) {
            if (*sent >= static_cast<std::uint64_t>(faults.truncate)) return false;  // close mid-body
            n = std::min<std::size_t>(n, static_cast<std::size_t>(faults.truncate - *sent));
          }
          // Caps the chunk so that the first half ends exactly on a call boundary, which the stall
          // check above needs.
          if (faulty && faults.stall_seconds > 0 && !*stalled && *sent < size / 2) {
            n = std::min<std::size_t>(n, std::max<std::size_t>(1, size / 2 - *sent));
          }
          // The buffer is reused by each worker thread across calls and responses.
          thread_local std::vector<char> buf;
          buf.resize(n);
          // clear() resets eof and fail flags from an earlier read so the seek works. The seek is
          // needed on every call because offsets can jump to a range start.
          stream->clear();
          stream->seekg(static_cast<std::streamoff>(offset));
          stream->read(buf.data(), static_cast<std::streamsize>(n));
          // A short read, such as from a file that shrank, ends the body instead of sending bytes
          // that were not read.
          if (stream->gcount() != static_cast<std::streamsize>(n)) return false;
          // Flips the first byte this response sends, which for a range request is the range's
          // first byte, not file byte 0.
          if (faulty && faults.corrupt && *sent == 0 && n > 0) buf[0] = static_cast<char>(buf[0] ^ 0xFF);
          if (!sink.write(buf.data(), n)) return false;
          *sent += n;
          // Bytes are counted only after the sink accepted them.
          std::lock_guard lock(stats.mutex);
          stats.bytes += n;
          return true;
        });
  });

  // bind_to_any_port returns the chosen port, or -1 on failure; bind_to_port's bool is turned into
  // the port or -1.
  int bound = port == 0 ? svr.bind_to_any_port(host) : (svr.bind_to_port(host, static_cast<int>(port)) ? static_cast<int>(port) : -1);
  if (bound <= 0) {
    std::cerr << "mvserve: cannot bind " << host << ":" << port << "\n";
    return 1;
  }
  // SIGPIPE is ignored so that writing to a socket the client closed returns an error to
  // cpp-httplib instead of ending the process.
  std::signal(SIGTERM, on_signal);
  std::signal(SIGINT, on_signal);
  std::signal(SIGPIPE, SIG_IGN);
  // endl flushes, so a parent reading the pipe gets the port before any request is made.
  std::cout << bound << std::endl;

  std::atomic<bool> done{false};
  std::thread watcher([&] {
    while (!g_stop && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    g_stop = true;
    // Makes listen_after_bind return on the main thread.
    svr.stop();
    // Workers idle on kept-alive connections would hold the exit for their
    // keep-alive timeout; nothing is left to flush, so do not wait for them.
    for (int i = 0; i < 10 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Waits up to 10×50 ms for the main thread to finish. _Exit skips destructors and atexit
    // handlers, so stdio buffers are flushed by hand first.
    if (!done) {
      std::fflush(nullptr);
      std::_Exit(0);
    }
  });
  // Blocks until svr.stop().
  svr.listen_after_bind();
  done = true;
  // Lets the watcher's loop end when listening ended for any other reason, so the join returns.
  g_stop = true;
  watcher.join();
  return 0;
}
