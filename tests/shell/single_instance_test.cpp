// The single-instance guard: hand-over, stale files, waiting for the lock,
// an unreachable holder, and games that must not inherit the lock.
#include <spawn.h>
#include <sys/file.h>
#include <sys/resource.h>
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
#include <functional>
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

  InstanceResult acquire(std::vector<std::string> args = {"L"}, HandOverHandler handler = {}) {
    return acquire_instance(options, {args, "/cwd"}, std::move(handler));
  }

  fs::path dir;
  InstanceOptions options;
};

// What the first copy was handed. It takes every hand-over at once unless
// told to keep the answers (`answer_now` false) or to drop them.
struct Inbox {
  enum class Answer { kNow, kKeep, kDrop };
  explicit Inbox(Answer answer = Answer::kNow) : answer(answer) {}
  std::mutex m;
  std::condition_variable cv;
  std::vector<HandOver> got;
  std::vector<AcceptHandOver> kept;
  Answer answer;

  HandOverHandler handler() {
    return [this](HandOver h, AcceptHandOver accept) {
      if (answer == Answer::kNow) accept();
      std::lock_guard l(m);
      if (answer == Answer::kKeep) kept.push_back(std::move(accept));
      got.push_back(std::move(h));
      cv.notify_all();
    };
  }
  bool wait_for(std::size_t n) {
    std::unique_lock l(m);
    return cv.wait_for(l, 60s, [&] { return got.size() >= n; });
  }
};

// A start on a thread of its own, for starts that are to wait.
struct LaterStart {
  LaterStart(const InstanceOptions& options, std::vector<std::string> args)
      : thread([this, options, args] {
          auto r = acquire_instance(options, {args, "/cwd"}, {});
          std::lock_guard l(m);
          result = std::move(r);
          done = true;
          cv.notify_all();
        }) {}
  ~LaterStart() { thread.join(); }
  bool finished() {
    std::lock_guard l(m);
    return done;
  }
  InstanceResult& wait() {
    std::unique_lock l(m);
    cv.wait(l, [&] { return done; });
    return result;
  }
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  InstanceResult result;
  std::thread thread;
};

TEST_F(SingleInstanceTest, LaterStartsHandTheirCommandLineToTheFirst) {
  Inbox inbox;
  auto first = acquire({"L"}, inbox.handler());
  ASSERT_EQ(first.kind, Kind::kFirst) << first.error;
  const std::vector<std::string> odd = {"L", "", "with space", "ünï", std::string(3000, 'x')};
  auto second = acquire(odd);
  EXPECT_EQ(second.kind, Kind::kHandedOver);
  EXPECT_EQ(second.guard, nullptr);
  ASSERT_TRUE(inbox.wait_for(1));
  EXPECT_EQ(inbox.got.back().args, odd);
  EXPECT_EQ(inbox.got.back().cwd, "/cwd");
}

TEST_F(SingleInstanceTest, LaterStartIsAnsweredOnlyOnceItsHandOverIsTaken) {
  // The first copy is still loading its window: it has the hand-overs
  // (in order) but has not taken them yet.
  Inbox inbox(Inbox::Answer::kKeep);
  auto first = acquire({"L"}, inbox.handler());
  ASSERT_EQ(first.kind, Kind::kFirst) << first.error;
  options.hand_over_timeout = 300s;  // only a hang would use it up
  LaterStart one(options, {"L", "one"});
  ASSERT_TRUE(inbox.wait_for(1));
  LaterStart two(options, {"L", "two"});
  ASSERT_TRUE(inbox.wait_for(2));
  EXPECT_FALSE(one.finished());
  EXPECT_FALSE(two.finished());
  std::vector<std::string> order;
  for (const auto& h : inbox.got) order.push_back(h.args.back());
  EXPECT_EQ(order, (std::vector<std::string>{"one", "two"}));
  for (auto& accept : inbox.kept) {
    accept();
    accept();  // once is enough
  }
  EXPECT_EQ(one.wait().kind, Kind::kHandedOver);
  EXPECT_EQ(two.wait().kind, Kind::kHandedOver);
}

TEST_F(SingleInstanceTest, HandOverDroppedUnansweredMakesTheLaterStartTheNextFirst) {
  // The first copy is ending (or failed to come up): it drops the
  // hand-over, and the later start waits for the lock instead of being
  // told it was handed over.
  Inbox inbox(Inbox::Answer::kDrop);
  auto first = acquire({"L"}, inbox.handler());
  ASSERT_EQ(first.kind, Kind::kFirst) << first.error;
  options.hand_over_timeout = 300s;
  LaterStart later(options, {"L", "later"});
  ASSERT_TRUE(inbox.wait_for(1));
  first.guard.reset();
  EXPECT_EQ(later.wait().kind, Kind::kFirst) << later.result.error;
}

TEST_F(SingleInstanceTest, EndingCopyAnswersNoMoreAndTheNextStartTakesOver) {
  Inbox inbox;
  auto first = acquire({"L"}, inbox.handler());
  ASSERT_EQ(first.kind, Kind::kFirst);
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

// Runs `stop` on a thread and tells whether it returned within `limit`,
// far beyond what it needs; a stop that hangs is left behind.
bool returns_in_time(std::function<void()> stop, std::chrono::seconds limit = 20s) {
  auto done = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
  auto finished = std::make_shared<bool>(false);
  std::thread([=] {
    stop();
    std::lock_guard l(done->first);
    *finished = true;
    done->second.notify_all();
  }).detach();
  std::unique_lock l(done->first);
  return done->second.wait_for(l, limit, [&] { return *finished; });
}

TEST_F(SingleInstanceTest, StoppingNeverWaitsOnALaterStart) {
  Inbox inbox;
  auto first = acquire({"L"}, inbox.handler());
  ASSERT_EQ(first.kind, Kind::kFirst);
  // A later start that connected and sent half its message, and stays.
  int slow = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, (dir / "com.morvanta.test.sock").c_str());
  ASSERT_EQ(::connect(slow, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::send(slow, "MVHAND", 6, MSG_NOSIGNAL), 6);
  // Another start is still served meanwhile.
  EXPECT_EQ(acquire({"L", "quick"}).kind, Kind::kHandedOver);
  // Well below the time a later start is given to send its message.
  auto* guard = first.guard.get();
  ASSERT_TRUE(returns_in_time([guard] { guard->stop_accepting(); }, 3s));
  ::close(slow);
  EXPECT_EQ(inbox.got.size(), 1u);
}

TEST_F(SingleInstanceTest, StoppingWorksWithNoDescriptorsToSpare) {
  // Only the lock file and the socket can be opened: a guard that needs
  // more (say, for waking its thread) must still stop. A guard made first
  // lets the sanitizers' type checks (which need descriptors) know the
  // guard's type beforehand.
  acquire().guard.reset();
  const int a = ::dup(0), b = ::dup(0);
  ::close(a);
  ::close(b);
  ASSERT_EQ(b, a + 1);  // the next two descriptors, nothing free below them
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit tight = old;
  tight.rlim_cur = static_cast<rlim_t>(b + 1);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  auto first = acquire();
  ::setrlimit(RLIMIT_NOFILE, &old);
  ASSERT_EQ(first.kind, Kind::kFirst) << first.error;
  auto* guard = first.guard.get();
  EXPECT_TRUE(returns_in_time([guard] { guard->stop_accepting(); }));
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
  Inbox inbox;
  auto first = acquire({"L"}, inbox.handler());
  EXPECT_EQ(first.kind, Kind::kFirst) << first.error;
  // Not blocked: no waiting for the dead owner (only a hang would take this long).
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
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
