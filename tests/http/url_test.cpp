#include <gtest/gtest.h>

#include "mv/core/url.h"

namespace mv {
namespace {

TEST(UrlAllowList, HttpsAnywhereHttpOnlyToThisMachine) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://cdn.example.com/x", true},
      {"https://localhost.evil.example/x", true},
      {"http://localhost", true},
      {"http://localhost:8080/x", true},
      {"http://LOCALHOST/x", true},
      {"http://127.0.0.1/x", true},
      {"http://127.0.0.1:9/x?y#z", true},
      {"http://[::1]:8080/x", true},
      {"http://[::1]", true},
      // Hosts that only begin like a local one.
      {"http://localhost.evil.example/x", false},
      {"http://127.0.0.1.evil.example/", false},
      {"http://localhostx/", false},
      {"http://127.0.0.10/", false},
      {"http://[::1].evil/", false},
      // A user name puts the real host after the "@".
      {"http://localhost@evil/", false},
      {"http://localhost:80@evil.example/", false},
      {"http://user:pw@localhost/", false},
      {"http://localhost\\@evil/", false},
      // Other hosts, schemes, malformed.
      {"http://example.com/", false},
      {"http://10.0.0.1/", false},
      {"HTTPS://example.com/", false},
      {"Http://localhost/", false},
      {"ftp://localhost/", false},
      {"http://localhost:abc/", false},
      {"http://", false},
      {"http://localhost /x", false},
      {"", false},
  };
  // Streaming c.url names the exact URL whose verdict was wrong.
  for (const auto& c : cases) EXPECT_EQ(is_allowed_url(c.url), c.allowed) << c.url;
}

TEST(UrlAllowList, ParseSplitsAuthority) {
  // The case expects the scheme lowercased, the brackets kept on an IPv6 host, the port split off,
  // and the rest taken from the first slash after the authority.
  auto p = parse_url("HTTP://u:p@[::1]:81/a?b");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->scheme, "http");
  EXPECT_TRUE(p->has_userinfo);
  EXPECT_EQ(p->host, "[::1]");
  EXPECT_EQ(p->port, "81");
  EXPECT_EQ(p->rest, "/a?b");
  EXPECT_FALSE(parse_url("no-scheme/path"));
  // An IPv6 host with no closing bracket gives no parse at all.
  EXPECT_FALSE(parse_url("http://[::1/x"));
}

TEST(ServerBase, FromEnvironmentValue) {
  // The expected fallback whenever the value is absent, empty, malformed or refused.
  const std::string def(kDefaultServer);
  struct Case {
    std::optional<std::string_view> env;
    std::string base;
  };
  const Case cases[] = {
      {std::nullopt, def},
      {"http://localhost:8080///", "http://localhost:8080"},
      {"https://games.example/", "https://games.example"},
      {"http://example.com", def},
      {"https://", def},  // trims to "https:"
      {"", def},
      {"http://127.0.0.1.evil.example", def},
      {"https://bad\xff.example", def},  // not Unicode
  };
  for (const auto& c : cases) EXPECT_EQ(base_url_from(c.env), c.base) << (c.env ? *c.env : "(absent)");
}

TEST(ResolveUrl, ServerPathsAndAbsoluteUrls) {
  const std::string base = "http://localhost:8080";
  struct Case {
    const char* input;
    const char* result;  // nullptr: refused
  };
  const Case cases[] = {
      {"/api/v1/launcher.json", "http://localhost:8080/api/v1/launcher.json"},
      {"api/v1/catalog.json", "http://localhost:8080/api/v1/catalog.json"},
      {"//api/v1/catalog.json", "http://localhost:8080/api/v1/catalog.json"},
      {"", "http://localhost:8080/"},
      {"Http://localhost/x", "http://localhost:8080/Http://localhost/x"},
      {"https://cdn.example/b", "https://cdn.example/b"},
      {"http://127.0.0.1:9/x", "http://127.0.0.1:9/x"},
      {"http://example.com/x", nullptr},
      {"http://localhost@evil/x", nullptr},
  };
  for (const auto& c : cases) {
    auto r = resolve_url(c.input, base);
    if (c.result) {
      ASSERT_TRUE(r) << c.input << ": " << r.error();
      EXPECT_EQ(*r, c.result);
    } else {
      ASSERT_FALSE(r) << c.input;
      // A refusal names the rejected input itself, after "refusing insecure url ".
      EXPECT_EQ(r.error(), std::string("refusing insecure url ") + c.input);
    }
  }
  // A base that is itself refused makes every server path refused.
  EXPECT_EQ(resolve_url("x", "http://example.com").error(), "refusing insecure url http://example.com/x");
}

}  // namespace
}  // namespace mv
