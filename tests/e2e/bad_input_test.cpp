// Bad servers, hostile manifests and failing disks: each job ends with one
// clear mv-done error, installs no wrong byte, keeps partial files for a
// resume, and leaves settings.json and index.json sound.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include "game_fixture.h"

namespace mv::test {
namespace {

// Fixture for failing updates. install_v1_publish_v2 must run first, since it fills v1, v2 and
// settings_before, which expect_v1_intact compares against.
class BadInput : public GameFixture {
 protected:
  // Installs version 1 from a healthy server, then publishes version 2 (one
  // changed file of `size` bytes) for the faulty server to serve.
  void install_v1_publish_v2(std::size_t size = 300000) {
    // Seeds 1 and 2 give the old and new changing.bin different content, and so different digests
    // and blob paths.
    v1.files = {{"keep.txt", "stays"}, {"changing.bin", random_bytes(1000, 1)}};
    publish_by_hand(site, kManifest, v1);
    {
      // The healthy server and its mvctl live only in this block. finish returning 0 means mvctl
      // exited cleanly before the manifest is replaced by version 2.
      Server healthy(site);
      Mvctl m(healthy.url());
      set_root(m);
      ASSERT_TRUE(m.install(kGame, kManifest, false, "Vale").value("ok", false));
      ASSERT_EQ(m.finish(), 0);
    }
    // v2 starts as a copy of v1, so only the version and changing.bin differ. publish_by_hand adds
    // the new blob beside the old one and rewrites the manifest.
    v2 = v1;
    v2.version = "2.0";
    v2.files["changing.bin"] = random_bytes(size, 2);
    publish_by_hand(site, kManifest, v2);
    // Snapshot taken after the successful version 1 install. Every failing version 2 job must
    // leave settings.json byte for byte as it is here.
    settings_before = read_file(home.launcher_data() / "settings.json");
  }

  // What every failed update must leave: version 1 recorded, no wrong byte.
  void expect_v1_intact() {
    EXPECT_EQ(read_file(home.launcher_data() / "settings.json"), settings_before);
    Json index = Json::parse(read_file(game() / ".mvlauncher" / "index.json"));
    EXPECT_EQ(index["version"], "1.0");
    EXPECT_EQ(read_file(game() / "changing.bin"), v1.files["changing.bin"]) << "the old file stays until the new one is verified";
    EXPECT_EQ(read_file(game() / "keep.txt"), "stays");
  }

  // Follows publish_by_hand's layout, blobs/<first two digest characters>/<full digest>, so a
  // digest starting "ab" is served at /blobs/ab/ab….
  std::string blob_url(const Server& s, const std::string& content) {
    const std::string sha = sha256_hex(content);
    return s.url() + "/blobs/" + sha.substr(0, 2) + "/" + sha;
  }

  GameBuild v1, v2;
  std::string settings_before;
};

// Each case starts its own server with flags that match only blob requests, so the manifest still
// loads and the failure falls on the changed file's download.
TEST_F(BadInput, ServerFaultsEndTheJobWithTheirText) {
  install_v1_publish_v2();
  struct Case {
    std::vector<std::string> flags;
    std::string error_start;  // "{blob}" stands for the changed file's blob URL
    bool partial_kept;
  } cases[] = {
      {{"--status", "500", "--fault-match", "/blobs/"}, "server answered 500 for {blob}", false},
      {{"--status", "404", "--fault-match", "/blobs/"}, "server answered 404 for {blob}", false},
      {{"--corrupt", "--fault-match", "/blobs/"}, "file check failed for {blob}", false},
      {{"--truncate", "20000", "--fault-match", "/blobs/"}, "download interrupted: ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.flags));
    // Removing the partial file first stops one case's leftover from deciding the next case's
    // partial_kept check. Only the truncate case, which is listed last, leaves one behind for the
    // resume below.
    fs::remove(game() / "changing.bin.mvpart");
    Server server(site, c.flags);
    Mvctl m(server.url());
    Json done = m.install(kGame, kManifest);
    std::string want = c.error_start;
    // 6 is the length of "{blob}". The blob URL holds the server's port, so it is filled in
    // separately for each case.
    if (auto at = want.find("{blob}"); at != std::string::npos) want.replace(at, 6, blob_url(server, v2.files["changing.bin"]));
    EXPECT_EQ(done.value("ok", true), false);
    EXPECT_EQ(done.value("cancelled", true), false);
    // Only the leading part is compared, because the truncate case's error text goes on past
    // "download interrupted: ".
    EXPECT_EQ(done.value("error", "").substr(0, want.size()), want) << done;
    EXPECT_EQ(done.value("offline", true), false) << "the server answered";
    EXPECT_EQ(fs::exists(game() / "changing.bin.mvpart"), c.partial_kept);
    expect_v1_intact();
    EXPECT_EQ(m.finish(), 0);
  }
  // The truncated download's partial file is resumed by the next job.
  ASSERT_GT(fs::file_size(game() / "changing.bin.mvpart"), 0u);
  Server healthy(site);
  Mvctl m(healthy.url());
  ASSERT_TRUE(m.install(kGame, kManifest).value("ok", false));
  // The healthy server sends fewer bytes than the file's size, which shows the job resumed from
  // the kept partial file.
  EXPECT_LT(healthy.bytes_served(), v2.files["changing.bin"].size());
  EXPECT_EQ(tree(game()), v2.files);
}

// Every manifest here must be refused while it is parsed or checked, so the job ends before any
// blob is fetched and version 1 stays intact.
TEST_F(BadInput, ManifestProblemsEndTheJobBeforeAnyFileIsTouched) {
  install_v1_publish_v2();
  const std::string sha = sha256_hex("x");
  // Builds a manifest with version "9", the blobs folder "blobs" and the given files; exe defaults
  // to an empty string.
  auto manifest_with = [&](Json files, std::string exe = "") {
    return Json{{"version", "9"}, {"exe", exe}, {"blobs", "blobs"}, {"files", std::move(files)}}.dump();
  };
  // Every entry shares the digest of "x" and a size of 1, so the path alone decides whether the
  // entry is refused (in "bad digest" it is the digest instead).
  auto file = [&](const std::string& path, std::uint64_t size = 1) {
    return Json{{"path", path}, {"size", size}, {"sha256", sha}};
  };
  // In "duplicate" the test expects a\b.txt to collide with a/b.txt, and the second entry is
  // named. In the last case, 249 characters plus the 7 of ".mvpart" make a 256-character name.
  struct Case {
    std::string name;
    std::string body;
    std::string error;  // "{url}": the manifest URL
  } cases[] = {
      {"not json", "{\"version\": ", "bad json from {url}: Failed to read JSON: "},
      {"wrong shape", "[1, 2]", "bad manifest: "},
      {"no blobs", R"({"version": "9", "files": []})", "bad manifest: missing field `blobs`"},
      {"traversal", manifest_with({file("../outside.txt")}), "manifest has an unsafe entry: ../outside.txt"},
      {"absolute", manifest_with({file("/etc/passwd")}), "manifest has an unsafe entry: /etc/passwd"},
      {"drive", manifest_with({file("C:evil")}), "manifest has an unsafe entry: C:evil"},
      {"index folder", manifest_with({file(".mvlauncher/index.json")}),
       "manifest has an unsafe entry: .mvlauncher/index.json"},
      {"duplicate", manifest_with({file("a/b.txt"), file("a\\b.txt")}), "manifest has an unsafe entry: a\\b.txt"},
      {"bad digest", manifest_with({Json{{"path", "a"}, {"size", 1}, {"sha256", "zz"}}}),
       "manifest has an unsafe entry: a"},
      {"exe outside", manifest_with({file("a")}, "../../bin/sh"), "manifest exe path is unsafe"},
      {"partial file name", manifest_with({file("keep.txt"), file("keep.txt.mvpart")}),
       "manifest has an unsafe entry: keep.txt.mvpart"},
      {"partial file name in capitals", manifest_with({file("d/X.MvPart")}), "manifest has an unsafe entry: d/X.MvPart"},
      {"name whose partial download's name is too long", manifest_with({file("keep.txt"), file(std::string(249, 'n'))}),
       "manifest has an unsafe entry: " + std::string(249, 'n')},
  };
  // One server and one mvctl serve every case. Only the manifest body changes, and each install
  // waits for its own mv-done.
  Server server(site);
  Mvctl m(server.url());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(site / "manifests/bad.json", c.body);
    Json done = m.install(kGame, "manifests/bad.json");
    std::string want = c.error;
    // 5 is the length of "{url}".
    if (auto at = want.find("{url}"); at != std::string::npos) want.replace(at, 5, server.url() + "/manifests/bad.json");
    EXPECT_FALSE(done.value("ok", true));
    EXPECT_EQ(done.value("error", "").substr(0, want.size()), want) << done;
    expect_v1_intact();
  }
  // The traversal case must not have written anything next to the game folder.
  EXPECT_FALSE(fs::exists(home.path() / "Games" / "outside.txt"));
  // The stats list each requested path. None may start with /blobs/, because rfind(…, 0) returns 0
  // only on a prefix match.
  const Json gets = server.stats()["gets"];
  for (const auto& [path, count] : gets.items()) {
    EXPECT_NE(path.rfind("/blobs/", 0), 0u) << "no blob may be requested: " << path;
  }
  // Exactly one mv-done per case shows that every refused manifest still ends its job with a
  // single event.
  EXPECT_EQ(m.events("mv-done", kGame).size(), std::size(cases));
}

TEST_F(BadInput, AHugeSizeFailsTheCheckAndInstallsNothing) {
  install_v1_publish_v2();
  Json manifest = Json::parse(read_file(site / kManifest));
  for (auto& f : manifest["files"]) {
    // A size of UINT64_MAX can never match the 300000 bytes actually served, so the file check
    // after the download has to fail, and the error names the blob URL.
    if (f["path"] == "changing.bin") f["size"] = UINT64_MAX;
  }
  write_file(site / kManifest, manifest.dump());
  Server server(site);
  Mvctl m(server.url());
  Json done = m.install(kGame, kManifest);
  EXPECT_FALSE(done.value("ok", true));
  EXPECT_EQ(done.value("error", ""), "file check failed for " + blob_url(server, v2.files["changing.bin"]));
  expect_v1_intact();
}

TEST_F(BadInput, ARedirectToPlainHttpElsewhereIsRefused) {
  install_v1_publish_v2();
  // Blob requests are redirected to a plain http URL on another host; the expected error names the
  // redirected blob URL. The .invalid name is reserved, so no lookup of it can succeed.
  Server server(site, {"--redirect", "http://downloads.example.invalid", "--fault-match", "/blobs/"});
  Mvctl m(server.url());
  Json done = m.install(kGame, kManifest);
  EXPECT_FALSE(done.value("ok", true));
  EXPECT_EQ(done.value("error", "").rfind("refusing insecure url http://downloads.example.invalid/blobs/", 0), 0u)
      << done;
  expect_v1_intact();
}

TEST_F(BadInput, AnUntrustedCertificateIsRefused) {
  const fs::path key = home.path() / "key.pem", cert = home.path() / "cert.pem";
  ASSERT_EQ(run({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key.string(), "-out",
                 cert.string(), "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"})
                .code,
            0);
  GameBuild b;
  b.files = {{"a.txt", "a"}};
  publish_by_hand(site, kManifest, b);
  Server server(site, {"--cert", cert.string(), "--key", key.string()});
  // The https URL is built by hand from the port, because Server::url always gives an http URL.
  Mvctl m("https://127.0.0.1:" + std::to_string(server.port()));
  set_root(m);
  Json done = m.install(kGame, kManifest, false, "Vale");
  EXPECT_FALSE(done.value("ok", true));
  EXPECT_EQ(done.value("error", ""), "no connection to the Morvanta server (Connection Failed)");
  EXPECT_TRUE(done.value("offline", false)) << done;
  // Nothing may be placed, even though the manifest names a.txt.
  EXPECT_FALSE(fs::exists(game() / "a.txt"));
}

// The server goes away in the middle of a download: while the files wait to
// be tried again the progress says so, and the job ends as one that lost
// the server, with what it keeps for the resume: the file that was
// complete and the partial file of the one that was not.
TEST_F(BadInput, AServerThatGoesAwayEndsTheJobOfflineWithWhatIsKept) {
  // An 8 MiB changed file, together with limit_mbps set to 2 below, keeps the download running
  // long enough to stop the server partway through it.
  install_v1_publish_v2(8 << 20);
  v2.files["small.bin"] = random_bytes(100000, 3);
  publish_by_hand(site, kManifest, v2);
  auto server = std::make_unique<Server>(site);
  Mvctl m(server->url());
  ASSERT_TRUE(m.call("save_settings", {{"patch", {{"limit_mbps", 2}}}}).contains("ok"));
  m.send("install", {{"id", kGame}, {"folder", "Vale"}, {"channel", "live"}, {"manifest", kManifest}, {"force", false}});
  // Waits until progress shows one finished file and more than 1 MiB done, so small.bin is
  // complete and changing.bin has started.
  ASSERT_TRUE(m.wait_for(
      [](const Json& l) {
        return l.value("event", "") == "mv-progress" && l["payload"]["phase"] == "downloading" &&
               l["payload"]["files"] == 1 && l["payload"]["done"].get<std::uint64_t>() > (1u << 20);
      },
      30s));
  // stop kills mvserve with SIGKILL. Connections drop without replies, and every retry finds no
  // server.
  server->stop();
  Json done = m.wait_done(kGame, 60s);
  EXPECT_FALSE(done.value("ok", true));
  EXPECT_FALSE(done.value("cancelled", true));
  EXPECT_EQ(done.value("error", ""), "no connection to the Morvanta server (Connection Failed)");
  EXPECT_TRUE(done.value("offline", false)) << done;
  const std::uint64_t partial = fs::file_size(game() / "changing.bin.mvpart");
  EXPECT_GT(partial, 1u << 20);
  // kept adds the finished small.bin to the partial file's size. For example, a partial file of
  // 1,572,864 bytes gives 100000 + 1572864 = 1,672,864.
  EXPECT_EQ(done.value("kept", std::uint64_t{0}), 100000 + partial) << done;
  // total counts only the two new or changed files: 8,388,608 + 100,000 = 8,488,608. The unchanged
  // keep.txt is not part of it.
  EXPECT_EQ(done.value("total", std::uint64_t{0}), (8u << 20) + 100000) << done;

  bool said_retrying = false;
  for (const Json& p : m.events("mv-progress", kGame)) {
    // Every progress event must carry a retrying flag, and at least one of them must have it set
    // to true.
    ASSERT_TRUE(p.contains("retrying")) << p;
    if (p["retrying"] == true) said_retrying = true;
  }
  EXPECT_TRUE(said_retrying) << "the waits between tries were reported";
}

TEST_F(BadInput, AStalledBodyCanStillBePaused) {
  install_v1_publish_v2(4 << 20);
  // --stall 60 holds blob bodies for up to 60 seconds, and the pause must end the job long before
  // that.
  Server server(site, {"--stall", "60", "--fault-match", "/blobs/"});
  Mvctl m(server.url());
  m.send("install", {{"id", kGame}, {"folder", "Vale"}, {"channel", "live"}, {"manifest", kManifest}, {"force", false}});
  ASSERT_TRUE(m.wait_for(
      [](const Json& l) {
        return l.value("event", "") == "mv-progress" && l["payload"]["phase"] == "downloading" &&
               l["payload"]["done"].get<std::uint64_t>() > 0;
      },
      20s));
  const auto paused_at = std::chrono::steady_clock::now();
  m.call("pause", {{"id", kGame}});
  Json done = m.wait_done(kGame, 20s);
  // Ending within 5 seconds, against a 60-second stall, shows the pause broke off the blocked
  // read.
  EXPECT_LT(std::chrono::steady_clock::now() - paused_at, 5s) << "a stalled read does not hold the pause up";
  EXPECT_TRUE(done.value("cancelled", false)) << done;
  EXPECT_GT(fs::file_size(game() / "changing.bin.mvpart"), 0u);
  expect_v1_intact();
}

TEST_F(BadInput, AFailingDiskKeepsTheOldFilesAndTheRecords) {
  install_v1_publish_v2(3 << 20);
  // Writes past 1 MiB fail as on a full disk (the signal that would end the
  // program is ignored, so the write reports the error instead).
  ::signal(SIGXFSZ, SIG_IGN);
  Server server(site);
  Mvctl m(server.url());
  // Sets both the soft and hard file size limit to 1 MiB for the running mvctl child only, so this
  // test process can still write files freely.
  rlimit limit{1 << 20, 1 << 20};
  ASSERT_EQ(::prlimit(m.child().pid(), RLIMIT_FSIZE, &limit, nullptr), 0);
  Json done = m.install(kGame, kManifest);
  EXPECT_FALSE(done.value("ok", true));
  EXPECT_EQ(done.value("error", "").rfind("disk write failed: File too large", 0), 0u) << done;
  EXPECT_FALSE(done.value("offline", true));
  expect_v1_intact();
  // The partial file stops at exactly the limit, 1,048,576 bytes, and the job reports those bytes
  // as kept.
  EXPECT_EQ(fs::file_size(game() / "changing.bin.mvpart"), 1u << 20) << "what was written stays for a resume";
  EXPECT_EQ(done.value("kept", std::uint64_t{0}), 1u << 20) << done;
}

// Writes fail as on a full disk (RLIMIT_FSIZE 0 lets only empty files be
// written): the index cannot be saved either, and the job's error says so
// instead of passing for a success.
TEST_F(BadInput, AnIndexThatCannotBeSavedIsReported) {
  ::signal(SIGXFSZ, SIG_IGN);
  // Each case rebuilds the site and installs from nothing under a file size limit of 0. Empty
  // files can still be made, but the index, which has content, cannot be written.
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;
    bool already_in_place;  // the files are there, only the index is missing
    std::string error;
  } cases[] = {
      // Nothing is placed that the records would not name.
      {"files to place", {{"a.bin", random_bytes(200000, 5)}, {"empty.flag", ""}}, false,
       "the game's file index was not saved: File too large (os error 27)"},
      {"everything else went well", {{"empty.flag", ""}, {"other/empty", ""}}, true,
       "the game's file index was not saved: File too large (os error 27)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing all three folders keeps one case's files, index and settings from carrying over
    // into the next case.
    for (const fs::path& p : {site, home.path() / "Games", home.launcher_data()}) fs::remove_all(p);
    GameBuild b;
    b.files = c.files;
    publish_by_hand(site, kManifest, b);
    if (c.already_in_place) {
      for (const auto& [path, content] : c.files) write_file(game() / path, content);
    }
    Server server(site);
    Mvctl m(server.url());
    set_root(m);
    // set_root ran before this limit was set, so the saved install root is already on disk and
    // carries over to the second job.
    rlimit limit{0, 0};
    ASSERT_EQ(::prlimit(m.child().pid(), RLIMIT_FSIZE, &limit, nullptr), 0);
    Json done = m.install(kGame, kManifest, false, "Vale");
    EXPECT_FALSE(done.value("ok", true)) << done;
    EXPECT_EQ(done.value("error", ""), c.error);
    EXPECT_FALSE(fs::exists(game() / ".mvlauncher" / "index.json"));
    if (!c.already_in_place) {
      // In the first case, not even empty.flag, which could be written under the limit, may be
      // left behind.
      EXPECT_TRUE(tree(game()).empty());
    }
    EXPECT_EQ(m.finish(), 0);

    // With room again the next job records every file.
    Mvctl again(server.url());
    // The new mvctl process starts without the file size limit, so this install must succeed.
    ASSERT_TRUE(again.install(kGame, kManifest, false, "Vale").value("ok", false));
    EXPECT_EQ(index()["files"].size(), c.files.size());
    EXPECT_EQ(tree(game()), c.files);
  }
}

}  // namespace
}  // namespace mv::test
