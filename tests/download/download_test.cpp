// download_blob against mvserve (with faults), a scripted server and nginx.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <map>
#include <thread>

#include "mv/core/download.h"
#include "mv/core/sha256.h"
#include "test_support.h"

namespace mv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using mvtest::ScriptServer;

// Records the waits between tries instead of sleeping.
class RecordingSleeper : public platform::Sleeper {
 public:
  // Keeps each wait in whole milliseconds, cut down rather than rounded, so the backoff steps
  // compare as {800, 1600, 2400}. The lock keeps `waits` and `counted` in step if sleeps come from
  // more than one thread.
  void sleep_for(std::chrono::nanoseconds d) override {
    std::lock_guard lock(mutex);
    waits.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
    // Takes a reading only when a test has pointed `waiting` at its counter, so `counted` gets one
    // entry per wait and stays empty otherwise.
    if (waiting) counted.push_back(waiting->load());
  }
  std::mutex mutex;
  std::vector<long> waits;
  const std::atomic<std::uint32_t>* waiting = nullptr;
  std::vector<std::uint32_t> counted;  // `waiting` during each wait
};

// Time that moves only when someone sleeps.
class FakeTime : public platform::Clock, public platform::Sleeper {
 public:
  // Reads back `t`, which moves only in sleep_for below, so a limiter that both reads this clock
  // and sleeps on it sees exactly the time it waited pass.
  std::chrono::steady_clock::time_point now() override { return t; }
  void sleep_for(std::chrono::nanoseconds d) override {
    // Advances the clock and the running total by the same amount; `slept` is what
    // EveryChunkPassesTheLimiter measures.
    t += d;
    slept += d;
  }
  std::chrono::steady_clock::time_point t{};
  std::chrono::nanoseconds slept{0};
};

// Every name under `root`: a regular file's length and digest, "link" or
// "folder" otherwise.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const auto type = e.symlink_status().type();
    // Anything that is neither a link nor a regular file is labelled "folder", a fifo included;
    // symlink_status keeps links from being followed.
    std::string what = type == fs::file_type::symlink ? "link" : "folder";
    if (type == fs::file_type::regular) {
      const std::string bytes = mvtest::read_file(e.path());
      what = std::to_string(bytes.size()) + " bytes " + sha256_hex(bytes);
    }
    // Keys are relative to `root` (as "deeper/notes.txt") in a sorted map, so two snapshots
    // compare equal only when the whole tree has the same names, kinds, lengths and digests.
    out[e.path().lexically_relative(root).string()] = what;
  }
  return out;
}

struct Blob {
  std::string content;
  std::string sha;
  std::string path;  // server path
};

class Download : public ::testing::Test {
 protected:
  // Short timeouts keep the stalled-server cases quick; the sleeper goes into `env` so retry waits
  // are recorded, not slept.
  Download() {
    AgentOptions o;
    o.read_timeout = 1000ms;
    o.connect_timeout = 2000ms;
    agent = std::make_unique<HttpAgent>(o);
    env.agent = agent.get();
    env.sleeper = &sleeper;
  }

  Blob put(std::size_t size, unsigned seed) {
    Blob b;
    b.content = mvtest::random_bytes(size, seed);
    b.sha = sha256_hex(b.content);
    // Stores the blob at blobs/<first two digits>/<digest>, the layout blob_url builds (see
    // BlobAddress below); the leading "/" serves the URL and is dropped to join with `tree()`.
    b.path = "/blobs/" + b.sha.substr(0, 2) + "/" + b.sha;
    mvtest::write_file(tree() / b.path.substr(1), b.content);
    return b;
  }

  Expected<std::uint64_t> fetch(const std::string& url, const Blob& b, const std::string& sha = "") {
    // An empty `sha` means the blob's own digest. `cancel`, `counter` and `limiter` are shared by
    // every call in a test, so loops reset `counter` per case.
    return download_blob(url, target, b.content.size(), sha.empty() ? b.sha : sha, cancel, counter, limiter, env);
  }

  fs::path tree() const { return dir.path() / "tree"; }
  // The partial file sits beside the target with ".mvpart" appended, as BlobAddress checks.
  fs::path part() const { return partial_path(target); }

  mvtest::TempDir dir;
  fs::path target = dir.path() / "game/data/file.bin";
  std::unique_ptr<HttpAgent> agent;
  RecordingSleeper sleeper;
  DownloadEnv env;
  std::atomic<bool> cancel{false};
  std::atomic<std::uint64_t> counter{0};
  // Built with a rate of 0 for every test; EveryChunkPassesTheLimiter builds its own limiter with
  // a set rate.
  RateLimiter limiter{0};
};

TEST_F(Download, FreshFileIsVerifiedAndMovedIntoPlace) {
  Blob b = put(300 * 1024 + 7, 1);
  mvtest::Mvserve server(tree());
  auto r = fetch(server.url(b.path), b);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(mvtest::read_file(target), b.content);
  EXPECT_FALSE(fs::exists(part()));
  // The call returns the placed file's mtime in nanoseconds, so it is checked both nonzero and
  // equal to the file's.
  EXPECT_NE(*r, 0u);
  EXPECT_EQ(*r, file_mtime_ns(target));
  EXPECT_EQ(counter.load(), b.content.size());
  EXPECT_TRUE(sleeper.waits.empty());

  // A digest written in capitals verifies too.
  fs::path upper_target = dir.path() / "game/upper.bin";
  std::string upper = b.sha;
  // Only the digest's letters change case, so this checks that digest comparison ignores case.
  for (auto& c : upper) c = static_cast<char>(std::toupper(c));
  auto u = download_blob(server.url(b.path), upper_target, b.content.size(), upper, cancel, counter, limiter, env);
  ASSERT_TRUE(u) << u.error();
  EXPECT_EQ(mvtest::read_file(upper_target), b.content);
}

TEST_F(Download, ServerFaultsAreRetriedAndReported) {
  const std::size_t size = 400 * 1024;
  Blob b = put(size, 2);
  struct Case {
    const char* name;
    std::vector<std::string> flags;
    std::string error_prefix;  // empty: succeeds; "{url}" stands for the blob URL
    std::vector<long> waits;
    bool only_missing_bytes_refetched;  // a resumed try asks only for the rest
  };
  // Each wait list grows by 800 ms a step; three waits mean four tries, the most a call makes in
  // these cases.
  const Case cases[] = {
      {"503 twice", {"--status", "503", "--fault-count", "2"}, "", {800, 1600}, false},
      {"503 always", {"--status", "503"}, "server answered 503 for {url}", {800, 1600, 2400}, false},
      {"wrong bytes once", {"--corrupt", "--fault-count", "1"}, "", {800}, false},
      {"wrong bytes always", {"--corrupt"}, "file check failed for {url}", {800, 1600, 2400}, false},
      {"cut short once", {"--truncate", "150000", "--fault-count", "1"}, "", {800}, true},
      {"cut short always", {"--truncate", "50000"}, "download interrupted: ", {800, 1600, 2400}, false},
      {"stalled once", {"--stall", "20", "--fault-count", "1"}, "", {800}, true},
  };
  // A call that waits to try again is counted as waiting, once, until its
  // next try is answered or the call ends.
  std::atomic<std::uint32_t> waiting{0};
  // One counter handed to both the download and the sleeper: the sleeper reads it mid-wait, where
  // it must be 1, and it must be back to 0 once the call returns.
  env.waiting = &waiting;
  sleeper.waiting = &waiting;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous case's target and partial file so nothing resumes across cases.
    fs::remove_all(dir.path() / "game");
    sleeper.waits.clear();
    sleeper.counted.clear();
    counter = 0;
    // A fresh server per case; "--fault-count" limits how many answers carry the fault, after
    // which it serves normally.
    mvtest::Mvserve server(tree(), c.flags);
    const std::string url = server.url(b.path);
    auto r = fetch(url, b);
    EXPECT_EQ(sleeper.waits, c.waits);
    EXPECT_EQ(sleeper.counted, std::vector<std::uint32_t>(c.waits.size(), 1));
    EXPECT_EQ(waiting.load(), 0u);
    if (c.error_prefix.empty()) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(mvtest::read_file(target), b.content);
      EXPECT_EQ(counter.load(), size);
      if (c.only_missing_bytes_refetched) {
        // Served bytes equal the blob size only when the second try asked for the rest: cut at
        // 150000 of 409600, the first try serves 150000 and the resume 259600.
        EXPECT_EQ(server.bytes_served(), size);
      }
    } else {
      ASSERT_FALSE(r);
      std::string expected = c.error_prefix;
      // "{url}" is five characters, replaced by the real URL before the prefix check.
      if (auto at = expected.find("{url}"); at != std::string::npos) expected.replace(at, 5, url);
      EXPECT_EQ(r.error().substr(0, expected.size()), expected) << r.error();
      // On failure nothing stays counted, even bytes that reached the partial file.
      EXPECT_EQ(counter.load(), 0u);
      EXPECT_FALSE(fs::exists(target));
      // rfind at position 0 tests for a prefix: a failed digest check leaves no partial file
      // behind.
      if (c.error_prefix.rfind("file check", 0) == 0) {
        EXPECT_FALSE(fs::exists(part()));
      }
      // Four tries each cut after 50000 bytes of their own body leave 200000 bytes, the blob's
      // first 200000.
      if (c.error_prefix.rfind("download interrupted", 0) == 0) {
        // Each try resumed where the last one was cut off.
        EXPECT_EQ(mvtest::read_file(part()), b.content.substr(0, 4 * 50000));
      }
    }
  }
}

TEST_F(Download, ResumesFromThePartialFile) {
  Blob b = put(256 * 1024, 3);
  mvtest::Mvserve server(tree());
  // A partial of 100000 bytes; of the 262144-byte blob, 162144 must be all the server sends.
  mvtest::write_file(part(), b.content.substr(0, 100000));
  auto r = fetch(server.url(b.path), b);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(mvtest::read_file(target), b.content);
  EXPECT_EQ(server.bytes_served(), b.content.size() - 100000);
  EXPECT_EQ(counter.load(), b.content.size());
}

TEST_F(Download, ServerThatIgnoresRangeReplacesThePartialFile) {
  Blob b = put(200 * 1024, 4);
  ScriptServer s;
  // The script answers 200 with the whole body whatever Range was asked, after checking the
  // request asked from byte 50000.
  s.on("/blob", [&](const std::string& head) {
    EXPECT_NE(head.find("Range: bytes=50000-\r\n"), std::string::npos) << head;
    return ScriptServer::ok(b.content);
  });
  mvtest::write_file(part(), b.content.substr(0, 50000));
  auto r = fetch(s.url("/blob"), b);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(mvtest::read_file(target), b.content);
  // Replacing the partial must restart the count at zero, so the total is 204800, not 254800.
  EXPECT_EQ(counter.load(), b.content.size()) << "the resumed length must not be counted twice";
}

TEST_F(Download, PartialFileStates) {
  Blob b = put(100 * 1024, 5);
  struct Case {
    const char* name;
    std::string partial;
    std::uint64_t gets;
    std::vector<long> waits;
  };
  std::string wrong = b.content;
  // Flipping one byte gives a partial of the right length with the wrong digest.
  wrong[10] ^= 0x55;
  const Case cases[] = {
      {"complete and right: no request", b.content, 0, {}},
      {"complete but wrong: checked, deleted, fetched again", wrong, 1, {800}},
      {"longer than the file: started over", b.content + "extra", 1, {}},
      {"empty: fetched", "", 1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir.path() / "game");
    sleeper.waits.clear();
    counter = 0;
    mvtest::write_file(part(), c.partial);
    mvtest::Mvserve server(tree());
    auto r = fetch(server.url(b.path), b);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(mvtest::read_file(target), b.content);
    EXPECT_EQ(server.gets(b.path), c.gets);
    EXPECT_EQ(sleeper.waits, c.waits);
    // The counter reaches the full size even with no request, so bytes already in a complete
    // partial are counted.
    EXPECT_EQ(counter.load(), b.content.size());
  }
}

// A partial file name that holds a link, a fifo or another non-folder entry
// is removed as itself and the download starts afresh; nothing is written
// through a link.
TEST_F(Download, PartialThatIsNotARegularFileIsReplaced) {
  Blob b = put(100 * 1024, 14);
  const fs::path outside = dir.path() / "outside";
  struct Case {
    const char* name;
    std::function<void()> make;
  };
  const Case cases[] = {
      {"link to a file outside", [&] { fs::create_symlink(outside / "victim", part()); }},
      {"link to the first bytes outside", [&] {
         mvtest::write_file(outside / "head", b.content.substr(0, 1000));
         fs::create_symlink(outside / "head", part());
       }},
      {"dangling link", [&] { fs::create_symlink(outside / "new-file", part()); }},
      {"link to a folder", [&] { fs::create_directory_symlink(outside, part()); }},
      {"fifo", [&] { ASSERT_EQ(::mkfifo(part().c_str(), 0600), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir.path() / "game");
    // Each case rebuilds `outside` holding only "victim" and makes the data folder so the odd
    // entry can be placed at the partial name.
    fs::remove_all(outside);
    mvtest::write_file(outside / "victim", "keep me");
    fs::create_directories(target.parent_path());
    c.make();
    const auto outside_before = snapshot(outside);
    counter = 0;
    mvtest::Mvserve server(tree());
    auto r = fetch(server.url(b.path), b);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(fs::symlink_status(target).type(), fs::file_type::regular);
    EXPECT_EQ(mvtest::read_file(target), b.content);
    // symlink_status makes a dangling link count as present, so this proves the entry itself is
    // gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(part())));
    EXPECT_EQ(snapshot(outside), outside_before) << "nothing outside is written";
    EXPECT_EQ(counter.load(), b.content.size());
  }
}

// A folder at the partial file's name may hold the player's own files: it is
// never removed. The download fails at once, naming the folder.
TEST_F(Download, FolderAtThePartialNameIsKept) {
  Blob b = put(10 * 1024, 16);
  mvtest::write_file(part() / "save.dat", "the player's save");
  mvtest::write_file(part() / "deeper/notes.txt", "notes");
  const auto before = snapshot(dir.path() / "game");
  mvtest::Mvserve server(tree());
  // The same checks run for a download and for an empty file, which also finds the folder at the
  // partial name.
  for (const auto& [name, call] : std::vector<std::pair<const char*, std::function<Expected<std::uint64_t>()>>>{
           {"download", [&] { return fetch(server.url(b.path), b); }},
           {"empty file", [&] { return place_empty_file(target); }}}) {
    SCOPED_TRACE(name);
    auto r = call();
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find(part().string()), std::string::npos) << r.error();
    EXPECT_NE(r.error().find("folder"), std::string::npos) << r.error();
    EXPECT_EQ(snapshot(dir.path() / "game"), before) << "nothing is removed or added";
    EXPECT_TRUE(sleeper.waits.empty()) << "the folder stays, so trying again cannot help";
    EXPECT_EQ(counter.load(), 0u);
  }
  // Neither call sent a GET: the folder is found before any request.
  EXPECT_EQ(server.gets(b.path), 0u);
}

TEST_F(Download, RefusedRedirectIsNotRetried) {
  Blob b = put(1000, 15);
  ScriptServer s;
  s.on("/blob", [](const std::string&) {
    return ScriptServer::status(302, "Location: http://downloads.example.invalid/blob\r\n");
  });
  auto r = fetch(s.url("/blob"), b);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "refusing insecure url http://downloads.example.invalid/blob");
  // One request, no waits: a redirect to a plain http URL ends the call at once.
  EXPECT_TRUE(sleeper.waits.empty()) << "a refusal is final";
  EXPECT_EQ(s.requests().size(), 1u);
  EXPECT_EQ(counter.load(), 0u);
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(Download, BodyLongerThanPromisedFailsTheCheck) {
  Blob b = put(200 * 1024, 6);
  mvtest::Mvserve server(tree());
  const std::string first_half = b.content.substr(0, 100 * 1024);
  // Promises only the first half and its digest while the server sends all 204800 bytes.
  auto r = download_blob(server.url(b.path), target, first_half.size(), sha256_hex(first_half), cancel, counter,
                         limiter, env);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "file check failed for " + server.url(b.path));
  EXPECT_FALSE(fs::exists(part()));
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(counter.load(), 0u);
  // Reading stopped soon after the promised length, each try.
  EXPECT_LT(server.bytes_served(), 4 * (first_half.size() + 2 * 64 * 1024) + 1);
}

TEST_F(Download, CancelStopsAStalledBodyAndKeepsThePartialFile) {
  Blob b = put(512 * 1024, 7);
  // With "--stall", the assertions below expect the server to have sent exactly half the body
  // before stalling.
  mvtest::Mvserve server(tree(), {"--stall", "60"});
  AgentOptions patient;  // the read timeout must not be what ends it
  HttpAgent slow_agent(patient);
  env.agent = &slow_agent;
  std::thread pauser([&] {
    std::this_thread::sleep_for(500ms);
    cancel = true;
  });
  auto started = std::chrono::steady_clock::now();
  auto r = fetch(server.url(b.path), b);
  pauser.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "cancelled");
  // Well under the 60 s stall, so the cancel flag, not the stall or a timeout, ended the call.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  EXPECT_TRUE(sleeper.waits.empty()) << "a cancelled download is not retried";
  EXPECT_EQ(counter.load(), 0u);
  ASSERT_TRUE(fs::exists(part()));
  EXPECT_EQ(fs::file_size(part()), b.content.size() / 2);
  EXPECT_EQ(mvtest::read_file(part()), b.content.substr(0, b.content.size() / 2));
}

TEST_F(Download, DiskWriteFailures) {
  Blob b = put(300 * 1024, 8);
  mvtest::Mvserve server(tree());
  // Full once past 64 KiB: the next try resumes from what was written.
  int failures_left = 1;
  // Fails only the first write at or past offset 65536; the retry resumes from there and succeeds
  // after one wait.
  env.write_fault = [&](std::uint64_t offset, std::size_t) { return offset >= 65536 && failures_left-- > 0 ? ENOSPC : 0; };
  auto r = fetch(server.url(b.path), b);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(mvtest::read_file(target), b.content);
  EXPECT_EQ(sleeper.waits, (std::vector<long>{800}));

  // Always full: the error says so, the bytes so far stay for a later resume.
  fs::remove(target);
  sleeper.waits.clear();
  counter = 0;
  env.write_fault = [](std::uint64_t offset, std::size_t) { return offset >= 65536 ? ENOSPC : 0; };
  auto full = fetch(server.url(b.path), b);
  ASSERT_FALSE(full);
  // The error carries the OS message for ENOSPC and its number.
  EXPECT_EQ(full.error(), "disk write failed: No space left on device (os error 28)");
  EXPECT_EQ(sleeper.waits, (std::vector<long>{800, 1600, 2400}));
  EXPECT_EQ(counter.load(), 0u);
  const auto kept = fs::file_size(part());
  EXPECT_GE(kept, 65536u);
  // The partial holds everything written before the first failing offset and nothing from the
  // failed write, so it ends within one chunk past 64 KiB.
  EXPECT_LT(kept, 2 * 65536u);
  EXPECT_EQ(mvtest::read_file(part()), b.content.substr(0, kept));
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(Download, TargetThatCannotBeReplacedKeepsTheVerifiedPartial) {
  Blob b = put(64 * 1024, 9);
  mvtest::Mvserve server(tree());
  // A non-empty folder at the target name makes the final rename fail after the body was verified.
  mvtest::write_file(target / "in-the-way", "x");  // a folder with something in it
  auto r = fetch(server.url(b.path), b);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("cannot write " + target.string() + " (", 0), 0u) << r.error();
  EXPECT_NE(r.error().find(") \xE2\x80\x94 is the game still running?"), std::string::npos) << r.error();
  EXPECT_TRUE(sleeper.waits.empty()) << "a failed rename is not retried";
  // Verified bytes stay counted here, unlike a failed download, and the whole blob stays in the
  // partial.
  EXPECT_EQ(counter.load(), b.content.size());
  EXPECT_EQ(mvtest::read_file(part()), b.content);

  // Once the way is clear, the next call needs no request.
  fs::remove_all(target);
  counter = 0;
  auto again = fetch(server.url(b.path), b);
  ASSERT_TRUE(again) << again.error();
  // Still one GET, from the first call: the second finds a complete, verified partial and only
  // renames it.
  EXPECT_EQ(server.gets(b.path), 1u);
  EXPECT_EQ(mvtest::read_file(target), b.content);
}

TEST_F(Download, EveryChunkPassesTheLimiter) {
  Blob b = put(1024 * 1024, 10);
  mvtest::Mvserve server(tree());
  FakeTime time;
  // The limiter reads and sleeps on the same fake time, so `slept` is exactly the waits it asked
  // for: 1048576 bytes at 262144 per second is 4 s.
  RateLimiter slow(256 * 1024, time, time);
  auto r = download_blob(server.url(b.path), target, b.content.size(), b.sha, cancel, counter, slow, env);
  ASSERT_TRUE(r) << r.error();
  // 1 MiB at 256 KiB/s from an empty bucket: about four seconds of waits.
  const double secs = std::chrono::duration<double>(time.slept).count();
  EXPECT_GT(secs, 3.7);
  EXPECT_LT(secs, 4.3);
}

TEST_F(Download, EmptyFileNeedsNoRequest) {
  Blob b = put(0, 11);
  ScriptServer s;  // answers 404 to anything
  // A size of zero makes the file without asking the server, which would answer 404.
  auto r = fetch(s.url("/nothing"), b);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(fs::is_regular_file(target));
  EXPECT_EQ(fs::file_size(target), 0u);
  EXPECT_TRUE(s.requests().empty());
}

TEST_F(Download, FolderThatCannotBeCreatedIsNotRetried) {
  Blob b = put(10, 12);
  // A file where the game folder belongs makes creating the data folder fail, and that failure is
  // not retried.
  mvtest::write_file(dir.path() / "game", "a file where the folder should be");
  auto r = fetch("http://127.0.0.1:1/x", b);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("(os error "), std::string::npos) << r.error();
  EXPECT_TRUE(sleeper.waits.empty());
}

TEST(BlobAddress, FirstTwoDigitsThenTheDigestAsSpelled) {
  // The two-digit folder keeps the digest's spelling, capitals included.
  EXPECT_EQ(blob_url("http://h/blobs/", "AbCd"), "http://h/blobs/Ab/AbCd");
  EXPECT_EQ(partial_path("/g/a.bin"), fs::path("/g/a.bin.mvpart"));
}

// nginx, started here on loopback, answers the ranged resume with 206.
TEST_F(Download, ResumesAgainstNginx) {
  // Skipped, not failed, where nginx is not at this path.
  if (!fs::exists("/usr/sbin/nginx")) GTEST_SKIP() << "nginx is not installed";
  Blob b = put(700 * 1024, 13);
  const int port = mvtest::closed_port();
  const fs::path conf = dir.path() / "nginx.conf";
  const std::string d = dir.path().string();
  fs::create_directories(dir.path() / "nginx-tmp");
  // Every path nginx writes is under the test's folder, and it serves `tree()` so each blob path
  // maps to the file put wrote.
  mvtest::write_file(conf, "daemon off;\nmaster_process off;\nworker_processes 1;\npid " + d + "/nginx.pid;\n"
                           "error_log " + d + "/nginx-error.log;\nevents { worker_connections 32; }\n"
                           "http {\n  access_log " + d + "/nginx-access.log;\n"
                           "  client_body_temp_path " + d + "/nginx-tmp/body;\n  proxy_temp_path " + d + "/nginx-tmp/proxy;\n"
                           "  fastcgi_temp_path " + d + "/nginx-tmp/fcgi;\n  uwsgi_temp_path " + d + "/nginx-tmp/uwsgi;\n"
                           "  scgi_temp_path " + d + "/nginx-tmp/scgi;\n"
                           "  server { listen 127.0.0.1:" + std::to_string(port) + "; root " + tree().string() + "; }\n}\n");
  // /usr/bin/timeout bounds its life even if this test dies.
  mvtest::Child nginx({"/usr/bin/timeout", "60", "/usr/sbin/nginx", "-p", d, "-c", conf.string()});
  bool up = false;
  // Polls up to 100 times, 50 ms apart, until a HEAD gets any answer at all.
  for (int i = 0; i < 100 && !up; ++i) {
    up = !mvtest::raw_exchange(port, "HEAD / HTTP/1.0\r\n\r\n", 200ms).empty();
    if (!up) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(up) << mvtest::read_file(dir.path() / "nginx-error.log");

  const std::string url = "http://127.0.0.1:" + std::to_string(port) + b.path;
  mvtest::write_file(part(), b.content.substr(0, 300000));
  auto r = fetch(url, b);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(mvtest::read_file(target), b.content);
  EXPECT_EQ(counter.load(), b.content.size());
  std::string log = mvtest::read_file(dir.path() / "nginx-access.log");
  // 700 KiB is 716800 bytes; with 300000 already held, the log must show a 206 carrying the
  // remaining 416800.
  EXPECT_NE(log.find("\" 206 " + std::to_string(b.content.size() - 300000)), std::string::npos) << log;
}

}  // namespace
}  // namespace mv
