// The launcher's own update: version order, the launcher document, the
// download and the swap, and the start-up clean-up beside it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "mv/core/app.h"
#include "mv/core/commands.h"
#include "mv/core/self_update.h"
#include "mv/core/sha256.h"
#include "mv/core/upkeep.h"
#include "mv/core/version_compare.h"
#include "mv/platform/fs.h"
#include "mv/platform/process.h"
#include "test_support.h"

namespace mv::test {
namespace {

using namespace std::chrono_literals;

// Stands in for the swap's waits between rename attempts by returning at once, so tests that pass
// no_sleep spend no time on retries.
class NoSleep : public platform::Sleeper {
 public:
  void sleep_for(std::chrono::nanoseconds) override {}
};

// Each offered string is compared with a running "0.3.5". Only strict three-part versions count as
// newer. Build metadata alone makes "0.3.5+0" newer, and "0.3.10" beats "0.3.5" by number, not by
// text. A leading "v", two or four parts, spaces, leading zeros, empty identifiers and "_" all
// give false. A major of 18446744073709551616 overflows a 64-bit count and is refused, while
// 18446744073709551615 still parses.
TEST(VersionOrder, NewerThanTheRunningLauncher) {
  struct Case {
    std::string offered;
    bool newer;
  };
  const std::vector<Case> cases = {
      {"0.3.5", false},         {"0.3.5+build.2", true}, {"0.3.5+0", true},       {"0.3.6-rc.1", true},
      {"0.3.5-rc.1", false},    {"0.4.0", true},         {"1.0.0", true},         {"0.3.4", false},
      {"0.3.10", true},         {"v1.0.0", false},       {"1.0", false},          {"1.0.0.0", false},
      {" 1.0.0", false},        {"1.0.0 ", false},       {"01.0.0", false},       {"1.0.0-01", false},
      {"1.0.0-", false},        {"1.0.0+", false},       {"1.0.0-a..b", false},   {"1.0.0+a_b", false},
      {"18446744073709551616.0.0", false},              {"18446744073709551615.0.0", true},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_newer_version(c.offered, "0.3.5"), c.newer) << c.offered;
}

// In this order, build metadata takes part in the ranking. "1.0.0" sits below "1.0.0+1", "+2" sits
// below "+2.a" and "+10", and numeric identifiers rank below alphanumeric ones, as in "+10" below
// "+a".
TEST(VersionOrder, PreReleaseAndBuildPrecedence) {
  // Each ranks strictly below the next.
  const std::vector<std::string> ordered = {
      "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11",
      "1.0.0-rc.1",  "1.0.0",         "1.0.0+1",          "1.0.0+01",   "1.0.0+2",      "1.0.0+2.a",
      "1.0.0+10",    "1.0.0+a",       "1.0.0+b",          "1.0.1",
  };
  // Only neighbours are compared, and each pair is checked both ways so that the comparison is
  // shown to be antisymmetric as well as ordered.
  for (std::size_t i = 0; i + 1 < ordered.size(); ++i) {
    auto a = parse_semver(ordered[i]), b = parse_semver(ordered[i + 1]);
    ASSERT_TRUE(a && b) << ordered[i] << " " << ordered[i + 1];
    EXPECT_LT(compare_semver(*a, *b), 0) << ordered[i] << " < " << ordered[i + 1];
    EXPECT_GT(compare_semver(*b, *a), 0) << ordered[i + 1] << " > " << ordered[i];
  }
  // Equal build metadata ranks as equal, so two identical versions give zero rather than a side.
  EXPECT_EQ(compare_semver(*parse_semver("1.0.0+x.1"), *parse_semver("1.0.0+x.1")), 0);
}

// Compact dumps carry sorted keys, so each expected string must list them alphabetically. A
// missing or non-string version reads as "0.0.0". A top-level array is treated like an empty
// object. A string "mandatory" becomes false, yet a string "size" is passed through as given.
// "0.3.5+1" is offered as available because of its build metadata.
TEST(SelfUpdateCheck, ReadsTheLauncherDocument) {
  LocalServer server;
  struct Case {
    std::string doc;
    std::string result;  // compact UpdateCheck, or the error text
  };
  const std::vector<Case> cases = {
      {R"({"version":"0.4.0","notes":["faster"],"mandatory":true,"size":123})",
       R"({"available":true,"current":"0.3.5","mandatory":true,"notes":["faster"],"size":123,"version":"0.4.0"})"},
      {R"({})",
       R"({"available":false,"current":"0.3.5","mandatory":false,"notes":null,"size":null,"version":"0.0.0"})"},
      {R"({"version":"v1.0.0","mandatory":"true","size":"big"})",
       R"({"available":false,"current":"0.3.5","mandatory":false,"notes":null,"size":"big","version":"v1.0.0"})"},
      {R"({"version":7})",
       R"({"available":false,"current":"0.3.5","mandatory":false,"notes":null,"size":null,"version":"0.0.0"})"},
      {R"(["0.9.0"])",
       R"({"available":false,"current":"0.3.5","mandatory":false,"notes":null,"size":null,"version":"0.0.0"})"},
      {R"({"version":"0.3.5+1"})",
       R"({"available":true,"current":"0.3.5","mandatory":false,"notes":null,"size":null,"version":"0.3.5+1"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc);
    server.set("/api/v1/launcher.json", c.doc);
    auto r = self_update_check_from(server.base());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(json::dump_compact(*r), c.result);
  }
  // A body that is not JSON turns the whole check into an error, whose text names the full
  // document URL.
  server.set("/api/v1/launcher.json", "<html>");
  auto r = self_update_check_from(server.base());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("bad json from " + server.base() + "/api/v1/launcher.json")) << r.error();
}

// A launcher copy in a private folder, a new build on a local server.
class SelfUpdateTest : public ::testing::Test {
 protected:
  // Builds a launcher copy in a private folder from the testgame program. Then it publishes a new
  // build made of the same bytes plus a trailer, so the swapped-in file still runs.
  void SetUp() override {
    app = std::make_shared<App>(Settings::defaults());
    host = std::make_shared<RecordingHost>();
    fs::create_directories(dir / "app");
    exe = dir / "app" / "MorvantaLauncher";
    old_bytes = read_file(bin_dir() / "testgame");
    write_file(exe, old_bytes);
    fs::permissions(exe, fs::perms::owner_all);
    // The new build: the same program with bytes appended, so it still runs.
    new_bytes = old_bytes + "\nnew build 0.3.6\n";
    publish(new_bytes);
  }

  // Serves the blob and a launcher document whose sha256 and size describe that exact blob. The
  // delay slows only the blob's answer, which keeps a download in flight for OneDownloadAtATime.
  void publish(const std::string& blob, std::chrono::milliseconds delay = 0ms) {
    server.set("/blobs/launcher-0.3.6", blob, 200, delay);
    server.set("/api/v1/launcher.json", Json{{"version", "0.3.6"},
                                             {"url", "/blobs/launcher-0.3.6"},
                                             {"sha256", sha256_hex(blob)},
                                             {"size", blob.size()}}
                                            .dump());
  }

  // Downloads against this fixture's server for the copy at exe.
  Expected<Json> download() { return self_update_download_for(app, host, exe, server.base()); }

  TempDir dir;
  LocalServer server;
  NoSleep no_sleep;
  std::shared_ptr<App> app;
  std::shared_ptr<RecordingHost> host;
  fs::path exe;
  std::string old_bytes, new_bytes;
};

// The download writes the new file beside the copy and records it as pending_update under its
// mutex. Apply then asks the host to exit with 0, moves the old program to the old path and the
// new one into place, keeps the execute bit, and starts the new program.
TEST_F(SelfUpdateTest, DownloadsSwapsAndRestartsWithTheOldPath) {
  ASSERT_TRUE(download());
  EXPECT_EQ(read_file(update_new_path(exe)), new_bytes);
  {
    std::lock_guard lock(app->pending_update_mutex);
    EXPECT_EQ(app->pending_update, update_new_path(exe));
  }
  // The progress event's total must equal the published size, which here is new_bytes.size().
  const auto progress = host->wait_for("mv-self-progress", 1s);
  ASSERT_TRUE(progress);
  EXPECT_EQ((*progress)["total"], new_bytes.size());

  // The new file is kept by the start-up clean-up while it waits.
  cleanup_update_leftovers_once(exe);
  // The clean-up must spare a downloaded file that is still waiting to be applied; otherwise apply
  // would find nothing to install.
  EXPECT_TRUE(fs::exists(update_new_path(exe)));

  const auto record = dir / "restart.json";
  // The restarted testgame writes its program, arguments and working directory to this file.
  ScopedEnv rec("MV_TESTGAME_RECORD", record.string());
  auto r = self_update_apply_for(app, host, exe, no_sleep);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(host->exit_codes(), std::vector<int>{0});
  EXPECT_EQ(read_file(exe), new_bytes);
  EXPECT_EQ(read_file(update_old_path(exe)), old_bytes);
  EXPECT_FALSE(fs::exists(update_new_path(exe)));
  // Checks that the installed file is still executable by its owner, since the restart runs it
  // directly.
  struct stat st {};
  ASSERT_EQ(::stat(exe.c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);

  // The restarted program got --after-update and the old file's path.
  for (int i = 0; i < 500 && !fs::exists(record); ++i) std::this_thread::sleep_for(10ms);
  // Polled above for up to 500 times 10 ms, because the restarted program runs on its own and
  // writes the record later.
  const auto started = Json::parse(read_file(record));
  EXPECT_EQ(started["program"], exe.string());
  EXPECT_EQ(started["args"], (Json{"--after-update", update_old_path(exe).string()}));
  EXPECT_EQ(started["cwd"], fs::current_path().string());
}

// Tampering with the downloaded file before apply must be caught. A 100-byte cut fails on size,
// and the size message reports both counts. A one-bit flip of equal length is caught only by the
// digest. Either way the new file is deleted, pending_update is cleared, the copy keeps its old
// bytes and no exit is requested.
TEST_F(SelfUpdateTest, ChangedNewFileIsRemovedAndNothingSwapped) {
  struct Case {
    std::string tampered;
    std::string error;
  };
  std::string same_length = new_bytes;
  // Flips the lowest bit of the middle byte, so the length stays new_bytes.size() while the digest
  // changes.
  same_length[same_length.size() / 2] ^= 1;
  const std::vector<Case> cases = {
      {new_bytes.substr(0, 100), "launcher update damaged: 100 bytes instead of " + std::to_string(new_bytes.size())},
      // Only the digest tells this one apart.
      {same_length, "launcher update damaged: checksum mismatch"},
  };
  // Each case downloads again because the failed apply removed the new file and cleared
  // pending_update.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    ASSERT_TRUE(download());
    write_file(update_new_path(exe), c.tampered);
    auto r = self_update_apply_for(app, host, exe, no_sleep);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(read_file(exe), old_bytes);
    EXPECT_EQ(names_in(dir / "app"), std::vector<std::string>{"MorvantaLauncher"});
    EXPECT_TRUE(host->exit_codes().empty());
    std::lock_guard lock(app->pending_update_mutex);
    EXPECT_FALSE(app->pending_update);
  }
}

// Runs the start-up clean-up while the swap waits between its rename
// attempts, as the clean-up thread may during a launcher's first seconds.
class CleanupWhileSwapping : public platform::Sleeper {
 public:
  // Takes the program's path and its bytes so that the first sleep can put the program back
  // exactly as it was.
  CleanupWhileSwapping(fs::path exe, std::string exe_bytes) : exe_(std::move(exe)), exe_bytes_(std::move(exe_bytes)) {}
  void sleep_for(std::chrono::nanoseconds) override {
    // Counts sleeps. The first sleep sets up the rollback, and every later one runs the clean-up
    // in the middle of the swap.
    if (sleeps_++ == 0) {
      // The first move aside failed as the program was not there; put it
      // back and take the new file away, so that moving the new file in
      // fails and the swap has to roll back.
      write_file(exe_, exe_bytes_);
      fs::remove(update_new_path(exe_));
      return;
    }
    cleanup_update_leftovers_once(exe_);
  }
  // A count above 1 shows the clean-up really ran while the swap was still in progress.
  int sleeps() const { return sleeps_; }

 private:
  fs::path exe_;
  std::string exe_bytes_;
  int sleeps_ = 0;
};

// The copy is deleted before apply, so the first move aside fails with ENOENT and the swap waits.
// During that wait the sleeper restores the copy and removes the new file, so installing fails and
// the swap rolls back. The clean-up running in between must not delete the old file the rollback
// needs, which the old bytes in the copy confirm.
TEST_F(SelfUpdateTest, CleanupLeavesTheOldFileOfASwapThatRollsBack) {
  ASSERT_TRUE(download());
  fs::remove(exe);
  CleanupWhileSwapping sleeper(exe, old_bytes);
  auto r = self_update_apply_for(app, host, exe, sleeper);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "cannot install the new launcher: " + platform::os_error_text(ENOENT));
  EXPECT_GT(sleeper.sleeps(), 1);
  EXPECT_EQ(read_file(exe), old_bytes);
  EXPECT_EQ(names_in(dir / "app"), std::vector<std::string>{"MorvantaLauncher"});
  // Once the swap is over, the clean-up goes on as before.
  write_file(update_old_path(exe), "left over");
  cleanup_update_leftovers_once(exe);
  EXPECT_EQ(names_in(dir / "app"), std::vector<std::string>{"MorvantaLauncher"});
}

// A published digest that does not match the blob makes the download fail before any new file is
// kept, so a later apply finds nothing.
TEST_F(SelfUpdateTest, DigestMismatchDownloadsNothing) {
  server.set("/api/v1/launcher.json", Json{{"version", "0.3.6"},
                                           {"url", "/blobs/launcher-0.3.6"},
                                           {"sha256", sha256_hex("something else")},
                                           {"size", new_bytes.size()}}
                                          .dump());
  auto r = download();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("launcher update failed: ")) << r.error();
  EXPECT_FALSE(fs::exists(update_new_path(exe)));
  auto applied = self_update_apply_for(app, host, exe, no_sleep);
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error(), "no update downloaded");
  EXPECT_EQ(read_file(exe), old_bytes);
}

// Each document must fail without leaving a new file or a pending update. A relative url is
// resolved against the server, but an absolute http url is refused. Size must be a non-negative
// integer that fits: -1, 123.0, 1e3, a string and 18446744073709551616 all read as missing. A size
// of 10^15, or a short sha256, passes the document check and fails only in the download.
TEST_F(SelfUpdateTest, HostileLauncherDocuments) {
  const std::string sha = sha256_hex(new_bytes);
  const std::string size = std::to_string(new_bytes.size());
  struct Case {
    std::string doc;
    std::string error;  // exact, or a prefix when it ends with "…"
  };
  const std::vector<Case> cases = {
      {R"({"sha256":"x","size":1})", "launcher.json has no url"},
      {R"({"url":5,"sha256":"x","size":1})", "launcher.json has no url"},
      {R"({"url":"http://example.com/l"})", "refusing insecure url http://example.com/l"},
      {R"({"url":"/blobs/launcher-0.3.6","size":)" + size + "}", "launcher.json has no sha256"},
      {R"({"url":"/blobs/launcher-0.3.6","sha256":")" + sha + R"("})", "launcher.json has no size"},
      {R"({"url":"/blobs/launcher-0.3.6","sha256":")" + sha + R"(","size":-1})", "launcher.json has no size"},
      {R"({"url":"/blobs/launcher-0.3.6","sha256":")" + sha + R"(","size":)" + size + ".0}",
       "launcher.json has no size"},
      {R"({"url":"/blobs/launcher-0.3.6","sha256":")" + sha + R"(","size":1e3})", "launcher.json has no size"},
      {R"({"url":"/blobs/launcher-0.3.6","sha256":")" + sha + R"(","size":")" + size + R"("})",
       "launcher.json has no size"},
      {R"({"url":"/blobs/launcher-0.3.6","sha256":")" + sha + R"(","size":18446744073709551616})",
       "launcher.json has no size"},
      {R"({"url":"/blobs/launcher-0.3.6","sha256":")" + sha + R"(","size":1000000000000000})",
       "launcher update failed: …"},
      {R"({"url":"/blobs/launcher-0.3.6","sha256":"abc","size":)" + size + "}", "launcher update failed: …"},
      {R"({"url":"/blobs/missing","sha256":")" + sha + R"(","size":)" + size + "}",
       "launcher update failed: server answered 404 for " + server.base() + "/blobs/missing"},
      {"[1,2,3]", "launcher.json has no url"},
      {"not json", "bad json from " + server.base() + "/api/v1/launcher.json: …"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc);
    server.set("/api/v1/launcher.json", c.doc);
    auto r = download();
    ASSERT_FALSE(r);
    // The ellipsis takes three bytes in UTF-8, so cutting three characters leaves the expected
    // prefix.
    if (c.error.ends_with("…")) {
      EXPECT_TRUE(r.error().starts_with(c.error.substr(0, c.error.size() - 3))) << r.error();
    } else {
      EXPECT_EQ(r.error(), c.error);
    }
    EXPECT_FALSE(fs::exists(update_new_path(exe)));
    std::lock_guard lock(app->pending_update_mutex);
    EXPECT_FALSE(app->pending_update);
  }
  EXPECT_EQ(read_file(exe), old_bytes);
}

TEST_F(SelfUpdateTest, OneDownloadAtATime) {
  // Republishes the same blob with a 1500 ms delay so that the first download is still running
  // while the second request is made.
  publish(new_bytes, 1500ms);
  std::optional<Expected<Json>> first;
  std::thread t([&] { first.emplace(download()); });
  // Waiting for a progress event ensures the first download holds the slot before the second call
  // is made.
  ASSERT_TRUE(host->wait_for("mv-self-progress", 5s));  // the first one is under way
  auto second = download();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "The launcher update is already downloading.");
  {
    std::lock_guard lock(app->pending_update_mutex);
    // Even with a file recorded from an earlier download, apply must refuse while a download is
    // running.
    app->pending_update = update_new_path(exe);  // an earlier download's file
  }
  auto apply = self_update_apply_for(app, host, exe, no_sleep);
  ASSERT_FALSE(apply);
  EXPECT_EQ(apply.error(), "Wait for the launcher update to finish downloading.");
  t.join();
  ASSERT_TRUE(*first) << first->error();
  EXPECT_EQ(read_file(update_new_path(exe)), new_bytes);
  // Ticks are sampled about every 200 ms during the 1.5 s download.
  int ticks = 0;
  for (const auto& e : host->events()) ticks += e.name == "mv-self-progress";
  // Progress is sampled about every 200 ms over a 1.5 s transfer, so at least four ticks are
  // expected.
  EXPECT_GE(ticks, 4);
  EXPECT_TRUE(download());  // the slot is free again
}

// Apply refuses first when nothing was downloaded. It also refuses while any entry exists in
// app->jobs, here a paused-flag set to false. The copy and the downloaded file are left untouched
// in both cases.
TEST_F(SelfUpdateTest, ApplyRefusals) {
  auto r = self_update_apply_for(app, host, exe, no_sleep);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no update downloaded");
  ASSERT_TRUE(download());
  {
    std::lock_guard lock(app->jobs_mutex);
    app->jobs["orbit"] = std::make_shared<std::atomic<bool>>(false);
  }
  r = self_update_apply_for(app, host, exe, no_sleep);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Pause or finish the downloads first.");
  EXPECT_EQ(read_file(exe), old_bytes);
  EXPECT_TRUE(fs::exists(update_new_path(exe)));
}

// A folder at the old path cannot be deleted like a file. The swap instead moves the old program
// to a name starting "MorvantaLauncher.old-" and leaves the folder alone.
TEST_F(SelfUpdateTest, OldFileInTheWayGetsATimestampedName) {
  ASSERT_TRUE(download());
  write_file(update_old_path(exe) / "stuck", "a folder cannot be deleted as a file");
  ScopedEnv rec("MV_TESTGAME_RECORD", (dir / "restart.json").string());
  ASSERT_TRUE(self_update_apply_for(app, host, exe, no_sleep));
  const auto listing = names_in(dir / "app");
  ASSERT_EQ(listing.size(), 3u);
  EXPECT_EQ(listing[0], "MorvantaLauncher");
  EXPECT_EQ(listing[1], "MorvantaLauncher.old");
  EXPECT_TRUE(listing[2].starts_with("MorvantaLauncher.old-")) << listing[2];
  EXPECT_EQ(read_file(dir / "app" / listing[2]), old_bytes);
}

// The new build names an interpreter that does not exist, so starting it fails with ENOENT. The
// old program goes back in place and the downloaded file stays. No exit is requested, so the
// running launcher keeps going.
TEST_F(SelfUpdateTest, NewProgramThatCannotStartPutsTheOldOneBack) {
  publish("#!/nonexistent/interpreter\n");
  ASSERT_TRUE(download());
  auto r = self_update_apply_for(app, host, exe, no_sleep);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), platform::os_error_text(ENOENT));
  EXPECT_EQ(read_file(exe), old_bytes);
  EXPECT_EQ(read_file(update_new_path(exe)), "#!/nonexistent/interpreter\n");
  EXPECT_EQ(names_in(dir / "app"), (std::vector<std::string>{"MorvantaLauncher", "MorvantaLauncher.new"}));
  EXPECT_TRUE(host->exit_codes().empty());
}

// Runs chattr; true when it worked.
bool chattr(const char* flag, const fs::path& file) {
  // Returns true only when chattr started, since start_process reports failure as true, and also
  // exited with 0.
  platform::Process p;
  return !platform::start_process("chattr", {flag, file.string()}, {}, p) && p.wait() == 0;
}

// Makes moving the copy impossible and expects a sentence telling the player why. Without root,
// the folder is made read and execute only, giving EACCES. As root, folder permissions do not stop
// a move, so the file is made immutable to get EPERM instead, and the test is skipped when chattr
// is unavailable.
TEST_F(SelfUpdateTest, LauncherWeMayNotMoveGivesThePlayerTheSentence) {
  ASSERT_TRUE(download());
  int expected_error = EACCES;
  bool immutable = false;
  if (::geteuid() == 0) {
    // Root may write any folder; an immutable file still cannot be moved.
    immutable = chattr("+i", exe);
    if (!immutable) GTEST_SKIP() << "root, and no chattr +i here";
    expected_error = EPERM;
  } else {
    fs::permissions(dir / "app", fs::perms::owner_read | fs::perms::owner_exec);
  }
  auto r = self_update_apply_for(app, host, exe, no_sleep);
  // The immutable flag and the folder permissions are restored before any ASSERT can return early,
  // so the temporary folder can still be removed.
  if (immutable) chattr("-i", exe);
  fs::permissions(dir / "app", fs::perms::owner_all);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "The system won't let the launcher replace itself in " + (dir / "app").string() + " (" +
                           platform::os_error_text(expected_error) +
                           "). Move MorvantaLauncher to a folder you own (e.g. your home folder) and try again.");
  EXPECT_EQ(read_file(exe), old_bytes);
  EXPECT_EQ(names_in(dir / "app"), (std::vector<std::string>{"MorvantaLauncher", "MorvantaLauncher.new"}));
}

// Only ".old", ".old-" with a suffix, and ".new" files beside the program are removed. A ".mvpart"
// partial download, names differing in case, other suffixes, other programs and a folder that
// matches the ".old-" pattern all stay.
TEST(UpdateLeftovers, CleanupRemovesOldAndNewFilesOnly) {
  TempDir dir;
  const auto exe = dir / "MorvantaLauncher";
  write_file(exe, "me");
  const std::vector<std::string> gone = {"MorvantaLauncher.old", "MorvantaLauncher.old-1765600000",
                                         "MorvantaLauncher.new"};
  const std::vector<std::string> kept = {"MorvantaLauncher.new.mvpart", "MorvantaLauncher.OLD",
                                         "morvantalauncher.new", "MorvantaLauncher.new2", "Other.old",
                                         "MorvantaLauncher"};
  for (const auto& n : gone) write_file(dir / n, "x");
  for (const auto& n : kept) write_file(dir / n, "x");
  fs::create_directories(dir / "MorvantaLauncher.old-folder");
  cleanup_update_leftovers_once(exe);
  for (const auto& n : gone) EXPECT_FALSE(fs::exists(dir / n)) << n;
  for (const auto& n : kept) EXPECT_TRUE(fs::exists(dir / n)) << n;
  EXPECT_TRUE(fs::is_directory(dir / "MorvantaLauncher.old-folder"));
}

// DisplayVersion is raised to the running "0.3.5" only when InstallLocation names the program's
// own folder. A trailing slash, a symlink to it, or a ".." path that leads back to it still match.
// Another folder, a missing one, an empty string or no location leaves "0.3.4".
TEST(UpdateLeftovers, InstalledAppsVersionFollowsOnlyThisFolder) {
  TempDir dir;
  fs::create_directories(dir / "install");
  fs::create_directories(dir / "other");
  fs::create_directory_symlink(dir / "install", dir / "link");
  const auto exe = dir / "install" / "MorvantaLauncher";
  write_file(exe, "me");
  struct Case {
    std::optional<std::string> location;
    bool updated;
  };
  const std::vector<Case> cases = {
      {(dir / "install").string(), true},
      {(dir / "install").string() + "/", true},
      {(dir / "link").string(), true},
      {(dir / "install" / ".." / "install").string(), true},
      {(dir / "other").string(), false},
      {(dir / "missing").string(), false},
      {"", false},
      {std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location.value_or("(none)"));
    platform::KeyStore store(dir / "store" / "keystore.json");
    // The store's folder is wiped for each case so that no location from an earlier case carries
    // over.
    fs::remove_all(dir / "store");
    ASSERT_FALSE(store.set(platform::kInstalledAppsKey, "DisplayVersion", std::string("0.3.4")));
    if (c.location) {
      ASSERT_FALSE(store.set(platform::kInstalledAppsKey, "InstallLocation", *c.location));
    }
    refresh_uninstall_version(exe, store);
    EXPECT_EQ(store.get_string(platform::kInstalledAppsKey, "DisplayVersion"), c.updated ? "0.3.5" : "0.3.4");
  }
}

// Deleting the old file reports success. A file that never existed also counts as success, so a
// second clean-up run does not fail.
TEST(UpdateLeftovers, DeleteOldExecutable) {
  TempDir dir;
  write_file(dir / "MorvantaLauncher.old", "old");
  EXPECT_TRUE(delete_old_executable(dir / "MorvantaLauncher.old"));
  EXPECT_FALSE(fs::exists(dir / "MorvantaLauncher.old"));
  EXPECT_TRUE(delete_old_executable(dir / "never-there"));
}

}  // namespace
}  // namespace mv::test
