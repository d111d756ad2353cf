// The single-instance guard: hand-over, stale files, waiting for the lock,
// an unreachable holder, and games that must not inherit the lock.
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "mv/platform/single_instance.h"

extern char** environ;

namespace mv::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = InstanceResult::Kind;

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("mv-si-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    options.id = "com.morvanta.test";
    options.dir = dir;
    options.hand_over_timeout = 1500ms;
  }
  void TearDown() override { fs::remove_all(dir); }

  InstanceResult acquire(std::vector<std::string> args = {"L"}) { return acquire_instance(options, {args, "/cwd"}); }

  fs::path dir;
  InstanceOptions options;
};

struct Inbox {
  std::mutex m;
  std::condition_variable cv;
  std::vector<HandOver> got;
  void push(HandOver h) {
    std::lock_guard l(m);
    got.push_back(std::move(h));
    cv.notify_all();
  }
  bool wait_for(std::size_t n) {
    std::unique_lock l(m);
    return cv.wait_for(l, 60s, [&] { return got.size() >= n; });
  }
};

TEST_F(SingleInstanceTest, LaterStartsHandTheirCommandLineToTheFirst) {
  auto first = acquire();
  ASSERT_EQ(first.kind, Kind::kFirst) << first.error;
  Inbox inbox;
  first.guard->listen([&](HandOver h) { inbox.push(std::move(h)); });
  const std::vector<std::string> odd = {"L", "", "with space", "ünï", std::string(3000, 'x')};
  auto second = acquire(odd);
  EXPECT_EQ(second.kind, Kind::kHandedOver);
  EXPECT_EQ(second.guard, nullptr);
  ASSERT_TRUE(inbox.wait_for(1));
  EXPECT_EQ(inbox.got.back().args, odd);
  EXPECT_EQ(inbox.got.back().cwd, "/cwd");
}

TEST_F(SingleInstanceTest, StartsWhileTheFirstIsStillStartingAreAnsweredAndKept) {
  // The first copy holds the lock but is still loading its window: later
  // starts get their answer at once and their hand-overs wait, in order.
  auto first = acquire();
  ASSERT_EQ(first.kind, Kind::kFirst) << first.error;
  options.hand_over_timeout = 60s;  // only a hang would use it up
  EXPECT_EQ(acquire({"L", "one"}).kind, Kind::kHandedOver);
  EXPECT_EQ(acquire({"L", "two"}).kind, Kind::kHandedOver);
  Inbox inbox;
  first.guard->listen([&](HandOver h) { inbox.push(std::move(h)); });
  EXPECT_EQ(acquire({"L", "three"}).kind, Kind::kHandedOver);
  ASSERT_TRUE(inbox.wait_for(3));
  std::vector<std::string> order;
  for (const auto& h : inbox.got) order.push_back(h.args.back());
  EXPECT_EQ(order, (std::vector<std::string>{"one", "two", "three"}));
}

TEST_F(SingleInstanceTest, EndingCopyAnswersNoMoreAndTheNextStartTakesOver) {
  auto first = acquire();
  ASSERT_EQ(first.kind, Kind::kFirst);
  Inbox inbox;
  first.guard->listen([&](HandOver h) { inbox.push(std::move(h)); });
  first.guard->stop_accepting();
  EXPECT_FALSE(fs::exists(dir / "com.morvanta.test.sock"));
  // Still holding the lock: a start is not told it was handed over (the
  // ending copy would drop it) ...
  options.hand_over_timeout = 300ms;
  EXPECT_EQ(acquire().kind, Kind::kUnreachable);
  // ... and once the lock is let go, a waiting start becomes the first copy.
  options.hand_over_timeout = 60s;
  std::thread release([&] { first.guard.reset(); });
  auto next = acquire();
  release.join();
  EXPECT_EQ(next.kind, Kind::kFirst) << next.error;
  EXPECT_TRUE(inbox.got.empty());
}

TEST_F(SingleInstanceTest, FilesLeftByAKilledCopyDoNotBlock) {
  // A lock file and a socket file with nobody behind them.
  std::ofstream(dir / "com.morvanta.test.lock") << "12345\n";
  {
    int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, (dir / "com.morvanta.test.sock").c_str());
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(s);  // the file stays, nobody listens
  }
  const auto start = std::chrono::steady_clock::now();
  auto first = acquire();
  EXPECT_EQ(first.kind, Kind::kFirst) << first.error;
  // Not blocked: no waiting for the dead owner (only a hang would take this long).
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  Inbox inbox;
  first.guard->listen([&](HandOver h) { inbox.push(std::move(h)); });
  EXPECT_EQ(acquire().kind, Kind::kHandedOver);
  EXPECT_TRUE(inbox.wait_for(1));
}

TEST_F(SingleInstanceTest, ReleasedGuardLetsTheNextStartBeFirst) {
  auto first = acquire();
  ASSERT_EQ(first.kind, Kind::kFirst);
  first.guard.reset();
  EXPECT_FALSE(fs::exists(dir / "com.morvanta.test.sock"));
  EXPECT_EQ(acquire().kind, Kind::kFirst);
}

TEST_F(SingleInstanceTest, WaitingStartTakesOverWhenTheHolderEnds) {
  auto first = acquire();
  ASSERT_EQ(first.kind, Kind::kFirst);
  std::thread release([&] {
    std::this_thread::sleep_for(300ms);
    first.guard.reset();
  });
  options.wait_for_lock = 10s;
  auto restarted = acquire({"L", "--after-update", "L.old"});
  release.join();
  EXPECT_EQ(restarted.kind, Kind::kFirst) << restarted.error;
}

TEST_F(SingleInstanceTest, HolderThatNeverAnswersIsGivenUpOnInTime) {
  // Something holds the lock but never opens the socket.
  int fd = ::open((dir / "com.morvanta.test.lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  const auto start = std::chrono::steady_clock::now();
  auto r = acquire();
  EXPECT_EQ(r.kind, Kind::kUnreachable);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  ::close(fd);
}

TEST_F(SingleInstanceTest, StartedProgramsDoNotKeepTheLock) {
  auto first = acquire();
  ASSERT_EQ(first.kind, Kind::kFirst);
  // A game started by the launcher outlives it.
  pid_t child = 0;
  const char* argv[] = {"sleep", "5", nullptr};
  ASSERT_EQ(::posix_spawnp(&child, "sleep", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  first.guard.reset();
  EXPECT_EQ(acquire().kind, Kind::kFirst);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

TEST_F(SingleInstanceTest, UnusableFolderIsReportedNotFatal) {
  options.dir = dir / "missing" / "deeper";
  auto r = acquire();
  EXPECT_EQ(r.kind, Kind::kFailed);
  EXPECT_NE(r.error.find("cannot open"), std::string::npos) << r.error;
  options.dir = dir / std::string(120, 'd');
  r = acquire();
  EXPECT_EQ(r.kind, Kind::kFailed);
  EXPECT_NE(r.error.find("too long"), std::string::npos) << r.error;
}

}  // namespace
}  // namespace mv::platform
