// Catalog cache and offline answer, server-only documents, and handing
// links and folders to the desktop.
#include <gtest/gtest.h>

#include "mv/core/app.h"
#include "mv/core/catalog.h"
#include "mv/core/commands.h"
#include "test_support.h"

namespace mv::test {
namespace {

using namespace std::chrono_literals;

// One cache file passes through four states here. A good fetch writes it, broken bodies leave it
// alone, a stopped server answers from it, and a document that parses but is not an object still
// replaces it.
TEST(Catalog, CachesTheLastGoodCatalogAndAnswersFromItOffline) {
  TempDir dir;
  LocalServer server;
  const auto cache = dir / "data" / "catalog.json";
  // The body has spaces, unsorted keys and the number 1.50. The expected result has none of these:
  // members sorted, no spaces, and 1.5. So the cache and the answer hold the parsed and re-dumped
  // document, not the bytes the server sent.
  server.set("/api/v1/catalog.json", R"( { "games" : [ {"name":"Orbit","id":"orbit"} ], "news": [], "big": 1.50 } )");

  auto online = get_catalog_from(server.base(), cache);
  ASSERT_TRUE(online) << online.error();
  EXPECT_EQ(json::dump_compact(*online),
            R"({"catalog":{"big":1.5,"games":[{"id":"orbit","name":"Orbit"}],"news":[]},"offline":false})");
  // The cache keeps only the catalog itself. The wrapper with "catalog" and "offline" is built for
  // the answer and never written to disk.
  EXPECT_EQ(read_file(cache), R"({"big":1.5,"games":[{"id":"orbit","name":"Orbit"}],"news":[]})");

  // A broken answer never replaces the cache.
  for (const std::string body : {"<html>maintenance</html>", "", "{\"games\": [1, 2"}) {
    // HTML, an empty body and a cut-off array all fail to parse. The call still succeeds,
    // answering from the cache with offline true and an error that begins "bad json from" and the
    // base. So a bad body is reported like a lost connection, not as a failure.
    server.set("/api/v1/catalog.json", body);
    auto r = get_catalog_from(server.base(), cache);
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["offline"], true);
    EXPECT_TRUE((*r)["error"].get<std::string>().starts_with("bad json from " + server.base()));
    EXPECT_EQ(read_file(cache), R"({"big":1.5,"games":[{"id":"orbit","name":"Orbit"}],"news":[]})");
  }

  // With the server stopped the fetch fails at the connection. The answer comes from the cache
  // with the connection error beside it.
  server.stop();
  auto offline = get_catalog_from(server.base(), cache);
  ASSERT_TRUE(offline) << offline.error();
  EXPECT_EQ((*offline)["offline"], true);
  EXPECT_EQ((*offline)["catalog"]["games"][0]["id"], "orbit");
  EXPECT_TRUE((*offline)["error"].get<std::string>().starts_with("no connection to the Morvanta server"))
      << (*offline)["error"];
  // Members in byte order: catalog, error, offline.
  EXPECT_TRUE(json::dump_compact(*offline).starts_with(R"({"catalog":)"));

  // Back online with a document that is not an object: cached as it is.
  server.restart();
  // An array parses, so it counts as good. It is cached as "[1,2]" and answered with offline
  // false, which shows that only parsing is checked, not the document's shape.
  server.set("/api/v1/catalog.json", "[1, 2]");
  auto array = get_catalog_from(server.base(), cache);
  ASSERT_TRUE(array);
  EXPECT_EQ((*array)["offline"], false);
  EXPECT_EQ(read_file(cache), "[1,2]");
}

// The cache is tried in three states: empty, cut-off JSON, and no file at all (nullptr deletes
// it). With no server and no cache that parses, the call itself fails with the connection error
// instead of giving an offline answer.
TEST(Catalog, UnusableCacheGivesTheFetchError) {
  TempDir dir;
  LocalServer server;
  server.stop();
  const auto cache = dir / "catalog.json";
  for (const char* content : std::initializer_list<const char*>{"", "{\"games\":[", nullptr}) {
    if (content) write_file(cache, content);
    else fs::remove(cache);
    auto r = get_catalog_from(server.base(), cache);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("no connection to the Morvanta server")) << r.error();
  }
  // "null" parses, so it counts as a usable cache. The answer succeeds with catalog null and
  // offline true.
  write_file(cache, "null");
  auto r = get_catalog_from(server.base(), cache);
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["catalog"], Json(nullptr));
  EXPECT_EQ((*r)["offline"], true);
}

// Each row gives the URL and either the compact JSON or the exact error text. Relative paths are
// joined to the base, with leading slashes collapsed ("///notes/1.json" reaches the same file) and
// "" reaching the root. A URL that starts with the base is accepted only when a slash or the end
// comes next, so base + "0/…" is refused. Another spelling of the same host, "localhost", is
// refused too.
TEST(FetchJson, OnlyTheLaunchersServer) {
  LocalServer server;
  server.set("/notes/1.json", R"({"title":"Patch 1"})");
  server.set("/", R"("root")");
  const std::string base = server.base();
  struct Case {
    std::string url;
    std::string result;  // compact JSON, or the error text
    bool ok;
  };
  const std::vector<Case> cases = {
      {"notes/1.json", R"({"title":"Patch 1"})", true},
      {"///notes/1.json", R"({"title":"Patch 1"})", true},
      {base + "/notes/1.json", R"({"title":"Patch 1"})", true},
      {"", R"("root")", true},
      {base + "0/notes/1.json", "only the Morvanta server is allowed", false},
      {base + ".evil.example/x", "refusing insecure url " + base + ".evil.example/x", false},
      {"http://localhost:" + std::to_string(server.port()) + "/notes/1.json", "only the Morvanta server is allowed",
       false},
      // Not an http(s) URL in the exact spelling: a path on the server.
      {"HTTP://127.0.0.1/notes/1.json", "server answered 404 for " + base + "/HTTP://127.0.0.1/notes/1.json", false},
      {"https://example.com/notes.json", "only the Morvanta server is allowed", false},
      {"http://example.com/notes.json", "refusing insecure url http://example.com/notes.json", false},
      {"missing.json", "server answered 404 for " + base + "/missing.json", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // Success and failure are compared as one string: the dump on success, the error text
    // otherwise.
    auto r = fetch_json_from(c.url, base);
    ASSERT_EQ(r.ok(), c.ok) << (r ? json::dump_compact(*r) : r.error());
    EXPECT_EQ(r ? json::dump_compact(*r) : r.error(), c.result);
  }
}

// The match is a byte prefix that must end at the string's end or at '/'. An added suffix, a port,
// an "@" part, upper-case letters, a shorter host and the empty string all fail for that reason.
TEST(ServerUrl, ExactPrefixFollowedBySlash) {
  const std::string base = "https://api.morvanta.games";
  EXPECT_TRUE(is_server_url(base, base));
  EXPECT_TRUE(is_server_url(base + "/", base));
  EXPECT_TRUE(is_server_url(base + "/a/b?c", base));
  for (const std::string bad : {"https://api.morvanta.games.evil", "https://api.morvanta.games:444/",
                                "https://api.morvanta.games@evil/", "https://API.morvanta.games/x",
                                "https://api.morvanta.game", ""})
    EXPECT_FALSE(is_server_url(bad, base)) << bad;
}

// A stand-in xdg-open on PATH that records each call's arguments.
class DesktopOpenerTest : public ::testing::Test {
 protected:
  // The script appends each argument in brackets, then one newline per call. "[a b]" therefore
  // means one argument with a space, while "[a][b]" means two. owner_all sets the exec bits the
  // shell needs to run it, and PATH puts its folder first.
  void SetUp() override {
    log = dir / "opened.log";
    write_file(dir / "bin" / "xdg-open",
               "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\" >> '" + log.string() + "'; done\necho >> '" +
                   log.string() + "'\n");
    fs::permissions(dir / "bin" / "xdg-open", fs::perms::owner_all);
    path_env.emplace("PATH", (dir / "bin").string() + ":/usr/bin:/bin");
  }

  // Lines of the log once `n` calls have finished.
  std::string calls(int n) {
    // The log can be written after the call has returned, so this polls up to 500 times at 10 ms,
    // about five seconds. On timeout it returns whatever is there, and the caller's comparison
    // shows the gap.
    for (int i = 0; i < 500; ++i) {
      const auto text = read_file(log);
      // Each finished call ends with exactly one newline, so the newline count is the number of
      // finished calls.
      if (std::count(text.begin(), text.end(), '\n') >= n) return text;
      std::this_thread::sleep_for(10ms);
    }
    return read_file(log);
  }

  TempDir dir;
  fs::path log;
  std::optional<ScopedEnv> path_env;
};

TEST_F(DesktopOpenerTest, OpenUrlPassesOnlyCleanHttpsLinksAsOneArgument) {
  struct Case {
    std::string url;
    bool opened;
  };
  // The row with length 19 keeps its embedded NUL and the "x" after it. Without the explicit
  // length the string would stop at the NUL and read as a plain link that passes.
  const std::vector<Case> cases = {
      {"https://morvanta.games/news?id=1&x=$(id)", true},
      {"https://", true},
      {"https://example.com/%20encoded", true},
      {"HTTPS://morvanta.games", false},
      {"http://morvanta.games", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"https://a.example b.example", false},
      {"https://a.example\tb", false},
      {"https://a.example\nfile:///etc/passwd", false},
      {"https://a.example\"--new-window", false},
      {"https://a.example'x", false},
      {"https://a.example`x`", false},
      {std::string("https://a.example\0x", 19), false},
      {"https://a.example\x7f", false},
      {" https://a.example", false},
      // Beyond ASCII: white space, controls, and bytes that are no UTF-8.
      {"https://a.example/caf\xC3\xA9?q=\xE2\x82\xAC", true},
      {"https://a.example\xC2\xA0x", false},      // U+00A0 no-break space
      {"https://a.example\xC2\x85x", false},      // U+0085 next line
      {"https://a.example\xC2\x80x", false},      // U+0080, a C1 control
      {"https://a.example\xC2\x9Fx", false},      // U+009F
      {"https://a.example\xE1\x9A\x80x", false},  // U+1680 ogham space mark
      {"https://a.example\xE2\x80\x8Ax", false},  // U+200A hair space
      {"https://a.example\xE2\x80\xA8x", false},  // U+2028 line separator
      {"https://a.example\xE2\x80\xA9x", false},  // U+2029 paragraph separator
      {"https://a.example\xE2\x80\xAFx", false},  // U+202F
      {"https://a.example\xE2\x81\x9Fx", false},  // U+205F
      {"https://a.example\xE3\x80\x80x", false},  // U+3000 ideographic space
      {"https://a.example\xC3", false},            // cut short
      {"https://a.example\xC0\xA0x", false},      // an over-long space
      {"https://a.example\xED\xA0\x80x", false},  // a surrogate
  };
  // expected_log gets one bracketed line per accepted URL. At the end the log proves that each
  // link went through as a single argument and that no refused link reached the opener.
  int opened = 0;
  std::string expected_log;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto r = open_url(c.url);
    ASSERT_EQ(r.ok(), c.opened) << (r ? "" : r.error());
    if (!c.opened) {
      EXPECT_EQ(r.error(), "only https links");
      continue;
    }
    // A link that opens gives JSON null as its result.
    EXPECT_EQ(*r, Json(nullptr));
    // One call at a time, so the log lines keep their order.
    calls(++opened);
    expected_log += "[" + c.url + "]\n";
  }
  EXPECT_EQ(read_file(log), expected_log);
}

// open_folder needs an id with a recorded path that is an existing directory. A path that is gone
// and a path that is a plain file give the same error, and an unknown id gives "not installed".
// The folder name "Orbit -x" must show up as one bracketed argument.
TEST_F(DesktopOpenerTest, OpenFolderOnlyForAnInstalledGameWhoseFolderExists) {
  App app(Settings::defaults());
  const auto folder = dir / "games" / "Orbit -x";
  fs::create_directories(folder);
  app.settings.games["orbit"].path = folder.string();
  app.settings.games["gone"].path = (dir / "games" / "Gone").string();
  write_file(dir / "games" / "file", "x");
  app.settings.games["file"].path = (dir / "games" / "file").string();

  ASSERT_TRUE(open_folder(app, "orbit"));
  EXPECT_EQ(calls(1), "[" + folder.string() + "]\n");
  for (const char* id : {"gone", "file"}) {
    auto r = open_folder(app, id);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "The game's folder no longer exists.");
  }
  auto r = open_folder(app, "nobody");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "not installed");
}

// PATH points at a folder that does not exist, so no opener is found. The error is the system's
// text for a missing file with its "os error" suffix.
TEST_F(DesktopOpenerTest, MissingOpenerGivesTheSystemText) {
  path_env.emplace("PATH", (dir / "empty").string());
  auto r = open_url("https://morvanta.games");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace mv::test
