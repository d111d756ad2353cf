// mvserve's contract: Range, HEAD, Content-Length, its stats, its faults
// that the download tests do not cover, and that it stops by itself.
#include <gtest/gtest.h>

#include <signal.h>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Sends one minimal HTTP/1.1 request with "Connection: close", so the server ends the connection
// after answering and raw_exchange can return the whole raw response, headers included; extra
// headers must each end in CRLF.
std::string get(int port, const std::string& path, const std::string& headers = "", const char* method = "GET") {
  return mvtest::raw_exchange(port, std::string(method) + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers +
                                        "Connection: close\r\n\r\n");
}

// Everything after the first blank line, or "" when the response has no complete header.
std::string body_of(const std::string& raw) {
  auto at = raw.find("\r\n\r\n");
  return at == std::string::npos ? "" : raw.substr(at + 4);
}

TEST(Mvserve, RangesHeadLengthsAndStats) {
  mvtest::TempDir dir;
  const std::string content = mvtest::random_bytes(1000, 1);
  mvtest::write_file(dir.path() / "blobs/ab/file", content);
  mvtest::write_file(dir.path() / "secret", "outside");
  // The server's root is the blobs folder, and "secret" sits one level above it so the ".."
  // requests below can try to reach it.
  mvtest::Mvserve server(dir.path() / "blobs");

  std::string whole = get(server.port(), "/ab/file");
  EXPECT_EQ(whole.rfind("HTTP/1.1 200", 0), 0u);
  EXPECT_NE(whole.find("Content-Length: 1000\r\n"), std::string::npos);
  EXPECT_EQ(body_of(whole), content);

  std::string head = get(server.port(), "/ab/file", "", "HEAD");
  EXPECT_NE(head.find("Content-Length: 1000\r\n"), std::string::npos) << head;
  EXPECT_EQ(body_of(head), "");

  std::string tail = get(server.port(), "/ab/file", "Range: bytes=900-\r\n");
  EXPECT_EQ(tail.rfind("HTTP/1.1 206", 0), 0u) << tail.substr(0, 200);
  EXPECT_NE(tail.find("Content-Range: bytes 900-999/1000\r\n"), std::string::npos);
  EXPECT_EQ(body_of(tail), content.substr(900));

  std::string mid = get(server.port(), "/ab/file", "Range: bytes=10-19\r\n");
  EXPECT_EQ(body_of(mid), content.substr(10, 10));

  EXPECT_EQ(get(server.port(), "/missing").rfind("HTTP/1.1 404", 0), 0u);
  // Neither a leading ".." nor one after a real folder may serve a file from outside the root.
  EXPECT_EQ(get(server.port(), "/../secret").find("outside"), std::string::npos);
  EXPECT_EQ(get(server.port(), "/ab/../../secret").find("outside"), std::string::npos);

  // The full GET sends 1000 bytes, the open range 900- sends 100 and 10-19 sends 10, while HEAD
  // adds nothing. That makes 1110 bytes in all, and three GETs of the file, the HEAD not counted.
  EXPECT_EQ(server.bytes_served(), 1000u + 100u + 10u);
  EXPECT_EQ(server.gets("/ab/file"), 3u);
}

TEST(Mvserve, RedirectAndDelayFaults) {
  mvtest::TempDir dir;
  mvtest::write_file(dir.path() / "f", "x");
  // The redirect target gets the request path appended to the base, and --fault-count 1 limits the
  // fault to the first request.
  mvtest::Mvserve redirecting(dir.path(), {"--redirect", "http://127.0.0.1:9/base", "--fault-count", "1"});
  EXPECT_NE(get(redirecting.port(), "/f").find("Location: http://127.0.0.1:9/base/f\r\n"), std::string::npos);
  EXPECT_EQ(body_of(get(redirecting.port(), "/f")), "x") << "only the first request is redirected";

  mvtest::Mvserve slow(dir.path(), {"--delay-ms", "300"});
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(body_of(get(slow.port(), "/f")), "x");
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 300ms);
}

TEST(Mvserve, StopsByItselfAndOnSigterm) {
  mvtest::TempDir dir;
  // --max-seconds 1 should end the server on its own well within the 10 s wait, with exit code 0.
  mvtest::Mvserve timed(dir.path(), {}, /*max_seconds=*/1);
  auto code = timed.child().wait_exit(10s);
  ASSERT_TRUE(code) << "--max-seconds did not stop it";
  EXPECT_EQ(*code, 0);

  mvtest::Mvserve told(dir.path());
  // stop sends SIGTERM first, so 0 means the server exits cleanly on that signal.
  EXPECT_EQ(told.child().stop(), 0);

  auto help = mvtest::run({mvtest::bin("mvserve").string(), "--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("--fault-match"), std::string::npos);
  EXPECT_EQ(mvtest::run({mvtest::bin("mvserve").string(), "--port", "1"}).exit_code, 2) << "--root is required";
}

}  // namespace
