// A game's index vouches only for bytes that are on disk: before an index
// that vouches for files the folder's earlier index did not is saved, the
// job flushes the game folder's file system. A power cut cannot be
// simulated here; what is checked is the order: files in place, then the
// flush, then the index that vouches for them.
#include <gtest/gtest.h>

#include <set>

#include "mv/core/app.h"
#include "mv/core/index.h"
#include "mv/core/job.h"
#include "mv/core/sha256.h"
#include "test_support.h"

namespace mv::test {
namespace {

// The paths index.json in `folder` vouches for now.
std::set<std::string> vouched(const fs::path& folder) {
  std::set<std::string> paths;
  for (const auto& [path, entry] : load_index(folder).files)
    if (entry != unverified_entry()) paths.insert(path);
  return paths;
}

class JobFlush : public ::testing::Test {
 protected:
  void SetUp() override {
    data_env.emplace("XDG_DATA_HOME", (dir / "data").string());
    folder = dir / "games" / "Orbit";
    app.settings.games["orbit"].path = folder.string();
    Json listed = Json::array();
    for (const auto& [path, content] : files) {
      server.set("/blobs/" + sha256_hex(content).substr(0, 2) + "/" + sha256_hex(content), content);
      listed.push_back(Json{{"path", path}, {"size", content.size()}, {"sha256", sha256_hex(content)}});
    }
    server.set("/live.json", Json{{"version", "1.0"}, {"blobs", server.base() + "/blobs/"}, {"files", listed}}.dump());
  }

  // What the folder held each time the job flushed it.
  struct AtFlush {
    std::set<std::string> vouched;  // by index.json
    bool files_in_place = true;     // every listed file with its content
  };

  // Runs one job; `fail_flush` makes every flush fail as a disk would.
  Expected<std::string> run_job(std::vector<AtFlush>& flushes, bool fail_flush = false) {
    JobRequest request{"orbit", "live", server.base() + "/live.json", folder, false};
    request.flush = [&](const fs::path& flushed) {
      EXPECT_EQ(flushed, folder);
      AtFlush now{vouched(folder)};
      for (const auto& [path, content] : files) now.files_in_place &= read_file(folder / path) == content;
      flushes.push_back(now);
      return fail_flush ? std::make_error_code(std::errc::io_error) : std::error_code{};
    };
    return run_install_job(app, host, request, std::make_shared<std::atomic<bool>>(false));
  }

  const std::map<std::string, std::string> files{{"a.bin", std::string(5000, 'a')}, {"sub/b.bin", "bravo"}};
  const std::set<std::string> all{"a.bin", "sub/b.bin"};
  TempDir dir;
  std::optional<ScopedEnv> data_env;
  LocalServer server;
  App app{Settings::defaults()};
  RecordingHost host;
  fs::path folder;
};

// A first install, a no-op update, and a rebuild of a lost index from the
// files on disk: the flush comes after the files are in place and before
// the index vouches for them, once, and only when something new is vouched
// for.
TEST_F(JobFlush, TheFolderIsFlushedBeforeTheIndexVouchesForNewFiles) {
  struct Case {
    const char* job;
    std::function<void()> before;
  };
  const Case cases[] = {
      {"first install", [] {}},
      {"no-op update", [] {}},
      {"index lost, files intact", [&] { fs::remove(index_path(folder)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.job);
    c.before();
    const std::set<std::string> vouched_before = vouched(folder);
    std::vector<AtFlush> flushes;
    auto done = run_job(flushes);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(vouched(folder), all);
    if (vouched_before == all) {
      EXPECT_TRUE(flushes.empty());
      continue;
    }
    ASSERT_EQ(flushes.size(), 1u);
    EXPECT_TRUE(flushes[0].files_in_place);
    EXPECT_EQ(flushes[0].vouched, vouched_before);
  }
}

// A flush that fails leaves the files unvouched for: the job fails with the
// reason, a later job hashes them, and the game is not recorded as
// installed.
TEST_F(JobFlush, AFailedFlushVouchesForNothing) {
  std::vector<AtFlush> flushes;
  auto done = run_job(flushes, true);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "the game's file index was not saved: Input/output error (os error 5)");
  EXPECT_EQ(flushes.size(), 1u);
  EXPECT_TRUE(vouched(folder).empty());
  EXPECT_EQ(load_index(folder).files.size(), all.size());  // known to the uninstalls, unverified
  EXPECT_EQ(app.settings.games["orbit"].version, "");
}

}  // namespace
}  // namespace mv::test
