// The HTTP agent and get_json against mvserve and a scripted server.
#include <gtest/gtest.h>

#include <thread>

#include "mv/core/http.h"
#include "mv/core/url.h"
#include "test_support.h"

namespace mv {
namespace {

using mvtest::ScriptServer;

// The stall cases below wait out the one-second read timeout, so these short limits keep the suite
// fast while a stalled answer still ends as an error.
AgentOptions quick_options() {
  AgentOptions o;
  o.read_timeout = std::chrono::milliseconds(1000);
  o.connect_timeout = std::chrono::milliseconds(2000);
  return o;
}

std::string base_of(int port) { return "http://127.0.0.1:" + std::to_string(port); }

// Writes a small document tree that mvserve serves from a temporary folder; each file drives one
// row of the case table below.
class JsonTree : public ::testing::Test {
 protected:
  void SetUp() override {
    mvtest::write_file(dir.path() / "api/v1/catalog.json", R"({"games": [{"id": "a", "name": "Alpha"}]})");
    mvtest::write_file(dir.path() / "null.json", "null");
    mvtest::write_file(dir.path() / "num.json", " 42 \n");
    mvtest::write_file(dir.path() / "page.html", "<html>hello</html>");
    // A complete value followed by extra text must fail as bad json rather than yield the leading
    // {}.
    mvtest::write_file(dir.path() / "trailing.json", "{} x");
    // This is 200 nested empty arrays, which is well formed, yet the case table expects the reader
    // to reject it with a JSON read error.
    mvtest::write_file(dir.path() / "deep.json", std::string(200, '[') + std::string(200, ']'));
  }
  mvtest::TempDir dir;
};

TEST_F(JsonTree, DocumentsAndTheirFailures) {
  mvtest::Mvserve server(dir.path());
  HttpAgent agent(quick_options());
  const std::string base = base_of(server.port());
  struct Case {
    const char* path;
    std::optional<Json> value;
    std::string error_prefix;
  };
  // A row with a value must parse to exactly that value; a row without one must fail with an error
  // starting with error_prefix. The first two rows show that a path with or without its leading
  // slash reaches the same document.
  const Case cases[] = {
      {"/api/v1/catalog.json", Json::parse(R"({"games": [{"id": "a", "name": "Alpha"}]})"), ""},
      {"api/v1/catalog.json", Json::parse(R"({"games": [{"id": "a", "name": "Alpha"}]})"), ""},
      {"/null.json", Json(nullptr), ""},
      {"/num.json", Json(42), ""},
      {"/page.html", std::nullopt, "bad json from " + base + "/page.html: Failed to read JSON: "},
      {"/trailing.json", std::nullopt, "bad json from " + base + "/trailing.json: Failed to read JSON: "},
      {"/deep.json", std::nullopt, "bad json from " + base + "/deep.json: Failed to read JSON: "},
      {"/missing.json", std::nullopt, "server answered 404 for " + base + "/missing.json"},
      {"http://example.com/x.json", std::nullopt, "refusing insecure url http://example.com/x.json"},
  };
  for (const auto& c : cases) {
    auto r = get_json(c.path, agent, base);
    if (c.value) {
      ASSERT_TRUE(r) << c.path << ": " << r.error();
      EXPECT_EQ(*r, *c.value) << c.path;
    } else {
      ASSERT_FALSE(r) << c.path;
      EXPECT_EQ(r.error().substr(0, c.error_prefix.size()), c.error_prefix) << r.error();
      // Only the prefix is fixed for reader failures; the reader's own message follows it, so the
      // check is that something does.
      if (c.error_prefix.find("Failed to read JSON: ") != std::string::npos) {
        EXPECT_GT(r.error().size(), c.error_prefix.size()) << "the reader's message is missing";
      }
    }
  }
}

TEST(HttpAgent, GzipAnswersAreDecoded) {
  // gzip of {"games": [{"name": "Alpha"}]}
  static const char kGz[] =
      "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xab\x56\x4a\x4f\xcc\x4d\x2d\x56\xb2\x52\x88\xae\x56\xca\x03\x32"
      "\x81\x2c\x25\xc7\x9c\x82\x8c\x44\xa5\xda\xd8\x5a\x00\x32\x41\x29\x76\x1e\x00\x00\x00";
  ScriptServer s;
  s.on("/doc", [](const std::string&) {
    // The bytes contain zeros, so the length must be passed explicitly; sizeof counts the
    // literal's terminating NUL, hence the minus one.
    return ScriptServer::ok(std::string(kGz, sizeof kGz - 1), "Content-Encoding: gzip\r\n");
  });
  HttpAgent agent(quick_options());
  auto r = get_json("/doc", agent, base_of(s.port()));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["games"][0]["name"], "Alpha");
}

TEST(HttpAgent, SendsItsHeadersAndKeepsTheConnection) {
  ScriptServer s;
  s.on("/doc", [](const std::string&) { return ScriptServer::ok("{}"); });
  HttpAgent agent(quick_options());
  StringSink sink;
  ASSERT_TRUE(agent.get(s.url("/doc"), {}, sink).ok());
  // The same agent sends a second, ranged request so the server can see both header sets and count
  // connections.
  ASSERT_TRUE(agent.get(s.url("/doc"), {"Range: bytes=5-"}, sink).ok());
  auto reqs = s.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_NE(reqs[0].find("User-Agent: MorvantaLauncher/0.3.5\r\n"), std::string::npos) << reqs[0];
  EXPECT_NE(reqs[0].find("Accept: */*\r\n"), std::string::npos);
  EXPECT_NE(reqs[0].find("Accept-Encoding: gzip\r\n"), std::string::npos);
  // A ranged request must not ask for compression.
  EXPECT_NE(reqs[1].find("Range: bytes=5-\r\n"), std::string::npos);
  EXPECT_EQ(reqs[1].find("Accept-Encoding"), std::string::npos) << reqs[1];
  // One connection for two requests means the first answer's connection was kept and reused.
  EXPECT_EQ(s.connections(), 1) << "the second request should reuse the kept-alive connection";
}

TEST(HttpAgent, FollowsFourRedirectsButNotFive) {
  ScriptServer s;
  // The routes form a chain /r0 to /r1 and onward, and /r5 answers. Starting at /r1 takes four
  // hops (r1→r2→r3→r4→r5) and succeeds; starting at /r0 takes five and is refused.
  for (int i = 0; i < 5; ++i) {
    s.on("/r" + std::to_string(i), [i](const std::string&) {
      return ScriptServer::status(302, "Location: /r" + std::to_string(i + 1) + "\r\n");
    });
  }
  s.on("/r5", [](const std::string&) { return ScriptServer::ok("[1]"); });
  HttpAgent agent(quick_options());
  auto four = get_json("/r1", agent, base_of(s.port()));
  ASSERT_TRUE(four) << four.error();
  EXPECT_EQ(*four, Json::parse("[1]"));
  auto five = get_json("/r0", agent, base_of(s.port()));
  ASSERT_FALSE(five);
  EXPECT_EQ(five.error(), "no connection to the Morvanta server (Too Many Redirects)");
}

TEST(HttpAgent, RedirectToHtmlNamesTheFirstUrl) {
  ScriptServer s;
  s.on("/moved", [](const std::string&) { return ScriptServer::status(301, "Location: /page\r\n"); });
  s.on("/page", [](const std::string&) { return ScriptServer::ok("<html></html>"); });
  HttpAgent agent(quick_options());
  auto r = get_json("/moved", agent, base_of(s.port()));
  ASSERT_FALSE(r);
  // rfind(prefix, 0) == 0 is a prefix test. The error names the URL that was asked for, /moved,
  // not /page, where the HTML came from.
  EXPECT_EQ(r.error().rfind("bad json from " + s.url("/moved") + ": Failed to read JSON: ", 0), 0u) << r.error();
}

TEST(HttpAgent, FailureKinds) {
  ScriptServer s;
  // Sends the given bytes verbatim; close decides whether the server drops the connection
  // afterwards. The stall routes set the third field instead.
  auto raw = [](std::string bytes, bool close = true) {
    return [bytes, close](const std::string&) { return ScriptServer::Answer{bytes, close, false}; };
  };
  s.on("/garbage", raw("garbage\r\n\r\n"));
  s.on("/badheader", raw("HTTP/1.1 200 OK\r\nthis is no header\r\nContent-Length: 2\r\n\r\n{}"));
  s.on("/nothing", raw(""));
  s.on("/stall", [](const std::string&) { return ScriptServer::Answer{"", false, true}; });
  s.on("/ftp", raw("HTTP/1.1 302 Found\r\nLocation: ftp://127.0.0.1/x\r\nContent-Length: 0\r\n\r\n", false));
  // The host only begins with "localhost", so a prefix match must not let it through as local.
  s.on("/evil", raw("HTTP/1.1 302 Found\r\nLocation: http://localhost.evil.example/x\r\nContent-Length: 0\r\n\r\n"));
  // The text before "@" is userinfo, and the real host is 127.0.0.1. The redirect is still
  // refused, and the final loop checks that /leak was never requested.
  s.on("/userinfo", [&s](const std::string&) {
    return ScriptServer::status(302, "Location: http://localhost@127.0.0.1:" + std::to_string(s.port()) + "/leak\r\n");
  });
  s.on("/leak", [](const std::string&) { return ScriptServer::ok("{}"); });
  s.on("/downgrade", raw("HTTP/1.1 307 X\r\nLocation: http://example.com/x\r\nContent-Length: 0\r\n\r\n"));
  s.on("/error", raw("HTTP/1.1 503 Busy\r\nContent-Length: 4\r\n\r\nbusy", false));
  // The answer declares 100 bytes, sends three, and keeps the connection open, so the read timeout
  // ends it. /body-cut sends the same bytes but closes, so the reader sees a truncated document
  // instead.
  s.on("/body-stall", [](const std::string&) {
    return ScriptServer::Answer{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n[1,", false, true};
  });
  s.on("/body-cut", raw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n[1,"));

  const std::string none = "no connection to the Morvanta server (";
  struct Case {
    std::string url;
    std::string error;
  };
  // Each row pairs a URL with the exact error text expected; every URL is absolute, so the base
  // passed to get_json does not apply.
  const Case cases[] = {
      {s.url("/garbage"), none + "Bad Status)"},
      {s.url("/badheader"), none + "Bad Header)"},
      {s.url("/nothing"), none + "Network Error)"},
      {s.url("/stall"), none + "Network Error)"},
      {s.url("/ftp"), none + "Unknown Scheme)"},
      {s.url("/evil"), "refusing insecure url http://localhost.evil.example/x"},
      {s.url("/userinfo"), "refusing insecure url http://localhost@127.0.0.1:" + std::to_string(s.port()) + "/leak"},
      {s.url("/downgrade"), "refusing insecure url http://example.com/x"},
      {s.url("/error"), "server answered 503 for " + s.url("/error")},
      {s.url("/body-stall"), "bad json from " + s.url("/body-stall") + ": timed out reading response"},
      {"http://127.0.0.1:" + std::to_string(mvtest::closed_port()) + "/x", none + "Connection Failed)"},
      {"http://127.0.0.1:99999/x", none + "Bad URL)"},
  };
  HttpAgent agent(quick_options());
  for (const auto& c : cases) {
    auto r = get_json(c.url, agent, "http://127.0.0.1");
    ASSERT_FALSE(r) << c.url;
    EXPECT_EQ(r.error(), c.error) << c.url;
  }
  auto cut = get_json(s.url("/body-cut"), agent, "http://127.0.0.1");
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().rfind("bad json from " + s.url("/body-cut") + ": Failed to read JSON: ", 0), 0u)
      << cut.error();
  // A refused redirect target is never asked.
  for (const auto& req : s.requests()) EXPECT_EQ(req.rfind("GET /leak", 0), std::string::npos) << req;
}

// Only the agent given the test CA file accepts the CA-signed server. The three refused pairings
// all surface as the same Connection Failed text.
TEST(HttpAgent, TlsValidatesAgainstTrustedRootsOnly) {
  mvtest::TempDir dir;
  auto certs = mvtest::make_certs(dir.path());
  mvtest::write_file(dir.path() / "tree/doc.json", R"({"ok": true})");
  mvtest::Mvserve good(dir.path() / "tree",
                       {"--cert", certs.server_cert.string(), "--key", certs.server_key.string()});
  mvtest::Mvserve self_signed(dir.path() / "tree", {"--cert", certs.self_signed_cert.string(), "--key",
                                                    certs.self_signed_key.string()});
  AgentOptions trusting = quick_options();
  trusting.ca_file = certs.ca_cert.string();
  HttpAgent with_ca(trusting);
  HttpAgent system_store(quick_options());

  // An empty base is enough because every URL here is absolute.
  auto ok = get_json(good.url("/doc.json"), with_ca, "");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(*ok, Json::parse(R"({"ok": true})"));

  const std::string refused = "no connection to the Morvanta server (Connection Failed)";
  // The agent without ca_file uses the system trust store, which does not hold the test CA.
  auto r1 = get_json(good.url("/doc.json"), system_store, "");
  ASSERT_FALSE(r1);
  EXPECT_EQ(r1.error(), refused);
  auto r2 = get_json(self_signed.url("/doc.json"), with_ca, "");
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error(), refused);
  auto r3 = get_json(self_signed.url("/doc.json"), system_store, "");
  ASSERT_FALSE(r3);
  EXPECT_EQ(r3.error(), refused);
}

// Four threads each make 25 calls through one shared agent, so all 100 must succeed.
TEST(HttpAgent, OneAgentServesManyThreadsOnFewConnections) {
  ScriptServer s;
  s.on("/a", [](const std::string&) { return ScriptServer::ok(R"({"a": 1})"); });
  s.on("/b", [](const std::string&) { return ScriptServer::ok("[2]"); });
  HttpAgent agent(quick_options());
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // (i + t) % 2 alternates the two paths, and the offset by t makes the threads start on
    // different ones.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        auto r = get_json((i + t) % 2 ? "/a" : "/b", agent, base_of(s.port()));
        if (r) ++good;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 100);
  // Connections are kept and shared between the threads, not opened per request.
  EXPECT_LE(s.connections(), 8);
}

}  // namespace
}  // namespace mv
