/*
 * Tests the settings record end to end: its exact text form, the JSON reader's accept and reject
 * rules with their messages, and the conversion from MiB per second to a byte rate. Further tests
 * cover where the data folder lives and how the startup load treats missing, broken, oversized and
 * leftover files. They also check that persisting writes the file and sets the limiter rate. The
 * last group exercises write_atomic and rename_with_retry, the latter through a sleeper that
 * records delays instead of waiting. The fixture points XDG_DATA_HOME at a temporary root, so
 * every data path the code computes lands inside it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "../platform/temp_env.h"
#include "mv/core/app.h"
#include "mv/core/settings.h"

namespace mv {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::write_text;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Each test gets a fresh temporary home. The constructor sets the data home before any test body
// computes the data folder, and data() is the folder settings.json is expected in.
class SettingsTest : public ::testing::Test {
 protected:
  SettingsTest() { tmp.env.set("XDG_DATA_HOME", (tmp.root() / "data").string()); }
  fs::path data() const { return tmp.root() / "data" / "Morvanta" / "Launcher"; }
  std::string home() const { return tmp.home().string(); }
  test::TempHome tmp;
};

// The exact text of Settings::defaults(): two-space indent, a zero limit written as 0.0, and empty
// collections written as [] and {}. Only install_root depends on the home folder.
std::string default_text(const std::string& home) {
  return "{\n"
         "  \"install_root\": \"" + home + "/Morvanta Games\",\n"
         "  \"limit_mbps\": 0.0,\n"
         "  \"auto_update\": true,\n"
         "  \"pause_while_playing\": true,\n"
         "  \"on_launch\": \"minimise\",\n"
         "  \"autostart\": false,\n"
         "  \"reduce_motion\": false,\n"
         "  \"read_notices\": [],\n"
         "  \"channels\": {},\n"
         "  \"games\": {}\n"
         "}";
}

TEST_F(SettingsTest, DefaultsAreWrittenExactly) {
  Settings d = Settings::defaults();
  EXPECT_EQ(d.install_root, home() + "/Morvanta Games");
  // The default record and its text must agree byte for byte, so any change to field order, indent
  // or number format breaks this.
  EXPECT_EQ(settings_to_text(d), default_text(home()));
}

TEST_F(SettingsTest, FullRecordIsWrittenExactlyAndReadsBack) {
  Settings s = Settings::defaults();
  // Backslash, quote and tab must come out escaped, while the two-byte UTF-8 letter is written
  // raw, as the expected text below shows.
  s.install_root = "D:\\Games \"x\"\tz \xC3\xA9/";
  // A huge double checks the exponent form 1e+300 rather than a long digit string.
  s.limit_mbps = 1e300;
  s.read_notices = {"n1", "n2"};
  s.channels = {{"g1", "beta"}};
  // The fields are in text order: path, channel, version, exe, exe_args, args, size. g1 is
  // inserted before g0, yet the expected text lists g0 first.
  s.games["g1"] = GameLocal{"/games/g1", "beta", "1.2.0", "bin/game", {"-a", "b c"}, "--fast", 123456789012};
  // A default GameLocal still writes every field, with empty strings, an empty array and size 0.
  s.games["g0"] = GameLocal{};
  const std::string text = settings_to_text(s);
  EXPECT_EQ(text,
            "{\n"
            "  \"install_root\": \"D:\\\\Games \\\"x\\\"\\tz \xC3\xA9/\",\n"
            "  \"limit_mbps\": 1e+300,\n"
            "  \"auto_update\": true,\n"
            "  \"pause_while_playing\": true,\n"
            "  \"on_launch\": \"minimise\",\n"
            "  \"autostart\": false,\n"
            "  \"reduce_motion\": false,\n"
            "  \"read_notices\": [\n"
            "    \"n1\",\n"
            "    \"n2\"\n"
            "  ],\n"
            "  \"channels\": {\n"
            "    \"g1\": \"beta\"\n"
            "  },\n"
            "  \"games\": {\n"
            "    \"g0\": {\n"
            "      \"path\": \"\",\n"
            "      \"channel\": \"\",\n"
            "      \"version\": \"\",\n"
            "      \"exe\": \"\",\n"
            "      \"exe_args\": [],\n"
            "      \"args\": \"\",\n"
            "      \"size\": 0\n"
            "    },\n"
            "    \"g1\": {\n"
            "      \"path\": \"/games/g1\",\n"
            "      \"channel\": \"beta\",\n"
            "      \"version\": \"1.2.0\",\n"
            "      \"exe\": \"bin/game\",\n"
            "      \"exe_args\": [\n"
            "        \"-a\",\n"
            "        \"b c\"\n"
            "      ],\n"
            "      \"args\": \"--fast\",\n"
            "      \"size\": 123456789012\n"
            "    }\n"
            "  }\n"
            "}");
  // Reading the written text back must give every field again. The limit compares exactly, so
  // 1e+300 must parse back to the very same double.
  auto back = settings_from_json(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->install_root, s.install_root);
  EXPECT_EQ(back->limit_mbps, 1e300);
  EXPECT_EQ(back->read_notices, s.read_notices);
  EXPECT_EQ(back->channels, s.channels);
  EXPECT_EQ(back->games, s.games);

  // The value form carries the same record.
  auto via_value = settings_from_value(settings_to_value(s));
  ASSERT_TRUE(via_value) << via_value.error();
  EXPECT_EQ(settings_to_text(*via_value), text);
}

TEST_F(SettingsTest, NonFiniteLimitIsNullInBothForms) {
  Settings s = Settings::defaults();
  // NaN has no JSON form, so the text writes null and the value form holds a null.
  s.limit_mbps = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THAT(settings_to_text(s), HasSubstr("\"limit_mbps\": null,"));
  EXPECT_TRUE(settings_to_value(s)["limit_mbps"].is_null());
}

// One reader case holds the input text and the expected start of the error message, which is empty
// for acceptance. For accepted input it also holds a fragment the rewritten text must contain; an
// empty fragment matches any text.
struct ReadCase {
  const char* name;
  std::string text;
  // "" = accepted; otherwise the expected start of the message.
  std::string error;
  // Written back (accepted cases): a piece the rewritten text must hold.
  std::string rewritten = {};
};

TEST_F(SettingsTest, ReadingAcceptsOrRejectsWholeDocuments) {
  // Accepted input is written back in full form: an integer limit gains .0, and a negative one is
  // kept. In the array form the values follow the text order, install_root first and games tenth,
  // so ten elements parse and eleven fail. A game's array form holds at most seven, path through
  // size. Repeated known fields are refused, while unknown keys and map keys such as game ids keep
  // the later value. 2^64 no longer fits an integer, so it is read as a float and refused as one.
  const ReadCase cases[] = {
      {"empty object is all defaults", "{}", "", "\"on_launch\": \"minimise\""},
      {"integer limit becomes a float", R"({"limit_mbps":5})", "", "\"limit_mbps\": 5.0,"},
      {"negative limit kept as written", R"({"limit_mbps":-3})", "", "\"limit_mbps\": -3.0,"},
      {"unknown keys are dropped", R"({"zzz":{"deep":[1]},"zzz":2,"games":{"g":{"extra":1}}})", "",
       "\"games\": {\n    \"g\": {\n      \"path\": \"\""},
      {"array form", R"(["D:\\Games",10])", "", "\"install_root\": \"D:\\\\Games\",\n  \"limit_mbps\": 10.0,"},
      {"game in array form", R"({"games":{"g":["/p","c","1.0","x",["-v"]]}})", "", "\"exe_args\": [\n        \"-v\"\n"},
      {"later game id wins", R"({"games":{"g":{"size":1},"g":{"size":2}}})", "", "\"size\": 2\n"},
      {"later channel wins", R"({"channels":{"g":"a","g":"b"}})", "", "\"g\": \"b\""},
      {"game without size", R"({"games":{"g":{"path":"/p"}}})", "", "\"size\": 0\n"},
      {"game being removed", R"({"games":{"g":{"path":"/p","removing":true}}})", "",
       "\"size\": 0,\n      \"removing\": true\n    }"},
      {"a removal mark that is not set is not written", R"({"games":{"g":{"removing":false}}})", "",
       "\"size\": 0\n    }"},

      {"byte-order mark", "\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"trailing comma", "{\"autostart\":true,}", "trailing comma"},
      {"text after the object", "{} {}", "trailing characters"},
      {"empty file", "", "EOF while parsing a value"},
      {"cut short", "{\"install_root\": \"/x", "EOF while parsing a string"},
      {"known key twice", R"({"limit_mbps":1,"limit_mbps":2})", "duplicate field `limit_mbps`"},
      {"game field twice", R"({"games":{"g":{"size":1,"size":1}}})", "duplicate field `size`"},
      {"game field twice in array form", R"(["/r",0,true,true,"keep",false,false,[],{},{"g":{"exe":"a","exe":"b"}}])",
       "duplicate field `exe`"},
      {"unknown map keys twice are fine", R"({"x":{"size":1,"size":2},"channels":{"size":"a","size":"b"}})", "",
       "\"size\": \"b\""},
      {"top level not a record", "\"x\"", "invalid type: string \"x\", expected the settings record"},
      {"null for a boolean", R"({"autostart":null})", "invalid type: null, expected a boolean"},
      {"string for a limit", R"({"limit_mbps":"5"})", "invalid type: string \"5\", expected a floating-point number"},
      {"number in notices", R"({"read_notices":["a",1]})", "invalid type: integer `1`, expected a string"},
      {"channels not a map", R"({"channels":[]})", "invalid type: sequence, expected a map"},
      {"game not a record", R"({"games":{"g":true}})", "invalid type: boolean `true`, expected the game record"},
      {"removal mark not a boolean", R"({"games":{"g":{"removing":"yes"}}})",
       "invalid type: string \"yes\", expected a boolean"},
      {"removal mark twice", R"({"games":{"g":{"removing":true,"removing":true}}})", "duplicate field `removing`"},
      {"fractional size", R"({"games":{"g":{"size":1.5}}})",
       "invalid type: floating point `1.5`, expected an unsigned integer"},
      {"negative size", R"({"games":{"g":{"size":-1}}})", "invalid value: integer `-1`, expected an unsigned integer"},
      {"size beyond 64 bits", R"({"games":{"g":{"size":18446744073709551616}}})",
       "invalid type: floating point `1.8446744073709552e+19`"},
      {"eleven elements", "[\"/r\",0,true,true,\"keep\",false,false,[],{},{},1]",
       "invalid length 11, expected fewer elements in array"},
      {"eight game elements", R"({"games":{"g":["","","","",[],"",0,0]}})",
       "invalid length 8, expected fewer elements in array"},
      {"too deep", std::string(200, '[') + std::string(200, ']'), "recursion limit exceeded"},
  };
  // Accepted cases are rewritten and must not carry "zzz" or "extra", the unknown keys some inputs
  // hold, so unknown members are dropped rather than copied. Rejected cases compare only the start
  // of the message.
  for (const auto& c : cases) {
    auto r = settings_from_json(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.name << ": " << r.error();
      const std::string text = settings_to_text(*r);
      EXPECT_THAT(text, HasSubstr(c.rewritten)) << c.name;
      EXPECT_THAT(text, ::testing::Not(HasSubstr("zzz"))) << c.name;
      EXPECT_THAT(text, ::testing::Not(HasSubstr("extra"))) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_THAT(r.error(), StartsWith(c.error)) << c.name;
    }
  }
}

// The limit is in MiB per second and the rate in bytes per second: the limit times 1048576, cut
// toward zero. Zero, negative and NaN give 0. 5.3 gives 5557452.8, which is cut to 5557452. At
// 2^44 MiB/s the product reaches 2^64, which does not fit in 64 bits, so that value and anything
// larger, infinity included, saturate at the largest uint64.
TEST(RateFromLimit, ConvertsMibPerSecondSaturating) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::pair<double, std::uint64_t> cases[] = {
      {0.0, 0},
      {-3.0, 0},
      {-inf, 0},
      {std::nan(""), 0},
      {1.0, 1048576},
      {0.5, 524288},
      {0.125, 131072},
      {1e-9, 0},  // the fraction is cut off
      {5.3, 5557452},
      {17592186044415.0, 18446744073708503040u},  // 2^64 - 2^20
      {17592186044416.0, std::numeric_limits<std::uint64_t>::max()},  // exactly 2^64
      {1e300, std::numeric_limits<std::uint64_t>::max()},
      {inf, std::numeric_limits<std::uint64_t>::max()},
  };
  for (auto [limit, rate] : cases) EXPECT_EQ(rate_from_limit(limit), rate) << limit;
}

// With XDG_DATA_HOME set, the data folder sits below it and exists after the call. When the
// variable is unset or relative, its value is not used and the folder falls back to .local/share
// below the home folder.
TEST_F(SettingsTest, DataDirFollowsTheDataHome) {
  EXPECT_EQ(data_dir(), data());
  EXPECT_TRUE(fs::is_directory(data()));
  tmp.env.unset("XDG_DATA_HOME");
  EXPECT_EQ(data_dir(), tmp.home() / ".local/share/Morvanta/Launcher");
  tmp.env.set("XDG_DATA_HOME", "relative/ignored");
  EXPECT_EQ(data_dir(), tmp.home() / ".local/share/Morvanta/Launcher");
}

TEST_F(SettingsTest, StartupLoadKeepsAnUnusableFile) {
  // Missing: defaults, nothing moved, nothing written.
  LoadedSettings missing = load_settings_at_startup();
  // A missing file gives defaults and writes nothing, so a first start leaves the folder empty.
  EXPECT_EQ(settings_to_text(missing.settings), default_text(home()));
  EXPECT_FALSE(missing.moved_to);
  EXPECT_FALSE(fs::exists(data() / "settings.json"));

  // Valid: loaded as is.
  write_text(data() / "settings.json", R"({"limit_mbps":2,"autostart":true})");
  LoadedSettings good = load_settings_at_startup();
  EXPECT_EQ(good.settings.limit_mbps, 2.0);
  EXPECT_TRUE(good.settings.autostart);
  EXPECT_FALSE(good.moved_to);
  EXPECT_TRUE(good.problem.empty());

  // Invalid: defaults, and the player's file is set aside byte for byte.
  const std::string broken = "{\"limit_mbps\": 2,\n \"games\": {\"g\": {\"size\": -1}}}";
  write_text(data() / "settings.json", broken);
  LoadedSettings bad = load_settings_at_startup();
  EXPECT_EQ(settings_to_text(bad.settings), default_text(home()));
  EXPECT_THAT(bad.problem, HasSubstr("invalid value: integer `-1`"));
  ASSERT_TRUE(bad.moved_to);
  EXPECT_EQ(bad.moved_to->parent_path(), data());
  // The set-aside copy sits in the same folder under a name that starts with settings.json.bad-.
  // The original name is then free, so the next start sees a missing file.
  EXPECT_THAT(bad.moved_to->filename().string(), StartsWith("settings.json.bad-"));
  EXPECT_EQ(read_text(*bad.moved_to), broken);
  EXPECT_FALSE(fs::exists(data() / "settings.json"));

  // A second bad file in the same second gets its own name.
  write_text(data() / "settings.json", "not json");
  LoadedSettings again = load_settings_at_startup();
  ASSERT_TRUE(again.moved_to);
  EXPECT_NE(*again.moved_to, *bad.moved_to);
  EXPECT_EQ(read_text(*again.moved_to), "not json");
  EXPECT_EQ(read_text(*bad.moved_to), broken);
}

// A kill while settings.json or catalog.json was written leaves its
// temporary file in the data folder: the start that loads the settings (the
// launcher's and mvctl's) removes it. Every other name stays.
TEST_F(SettingsTest, StartupRemovesWhatCutWritesLeftInTheDataFolder) {
  write_text(data() / "settings.json", R"({"limit_mbps":2})");
  write_text(data() / "catalog.json", "{}");
  // These are the names a cut write leaves: settings.tmp or catalog.tmp, alone or with a further
  // suffix. The other names differ in base name, letter case or suffix, and they must survive with
  // their contents. catalog.tmp.bak survives, although catalog.tmp.000000 is removed.
  const std::vector<std::string> cut = {"settings.tmp", "catalog.tmp", "settings.tmp.k3Xq9a", "catalog.tmp.000000"};
  const std::vector<std::string> others = {"notes.tmp", "catalog.tmp.bak", "settings.json.bad-20261213T081655Z",
                                           "Catalog.tmp"};
  for (const auto& name : cut) write_text(data() / name, "{\"limit_mbps\":");
  for (const auto& name : others) write_text(data() / name, "someone's");

  LoadedSettings loaded = load_settings_at_startup();
  // The leftovers hold a cut-off document, yet the real settings.json still loads with its limit
  // of 2.
  EXPECT_EQ(loaded.settings.limit_mbps, 2.0);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(data())) left.push_back(e.path().filename().string());
  // directory_iterator gives no set order, so both lists are sorted before they are compared.
  std::sort(left.begin(), left.end());
  std::vector<std::string> expected = others;
  expected.insert(expected.end(), {"catalog.json", "settings.json"});
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);
  for (const auto& name : others) EXPECT_EQ(read_text(data() / name), "someone's");
}

TEST_F(SettingsTest, StartupLoadRefusesHugeAndUnreadableFiles) {
  // A sparse file far beyond any real settings file is not read into memory.
  write_text(data() / "settings.json", "{}");
  // resize_file grows the file to 100 MiB without writing its bytes. The load refuses it by size,
  // yet still moves it aside at full size.
  fs::resize_file(data() / "settings.json", 100ull << 20);
  LoadedSettings huge = load_settings_at_startup();
  EXPECT_EQ(huge.problem, "settings file unreadable: the file is too large");
  ASSERT_TRUE(huge.moved_to);
  EXPECT_EQ(fs::file_size(*huge.moved_to), 100ull << 20);

  // A folder at the settings path cannot be read as a file. It is still moved aside, the problem
  // carries the OS message with its number, and defaults are used.
  fs::create_directories(data() / "settings.json");
  LoadedSettings folder = load_settings_at_startup();
  EXPECT_EQ(folder.problem, "settings file unreadable: Is a directory (os error 21)");
  EXPECT_TRUE(folder.moved_to);
  EXPECT_EQ(settings_to_text(folder.settings), default_text(home()));
}

TEST_F(SettingsTest, PersistWritesTheFileAndSetsTheRate) {
  // App starts from the default limit of 0, so the limiter rate is 0. The settings are changed
  // under settings_mutex, and persist_settings then writes them and sets the rate from the limit:
  // 2 MiB/s gives 2097152 bytes/s.
  App app(Settings::defaults());
  EXPECT_EQ(app.limiter.rate.load(), 0u);
  {
    std::lock_guard lock(app.settings_mutex);
    app.settings.limit_mbps = 2;
    app.settings.on_launch = "keep";
  }
  persist_settings(app);
  EXPECT_EQ(app.limiter.rate.load(), 2u * 1048576u);
  auto back = settings_from_json(read_text(data() / "settings.json"));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->on_launch, "keep");
  EXPECT_EQ(back->limit_mbps, 2.0);
  // Only the target is left in the folder: no temporary files.
  EXPECT_EQ(std::distance(fs::directory_iterator(data()), fs::directory_iterator()), 1);
}

TEST_F(SettingsTest, PersistSetsTheRateEvenWhenTheWriteFails) {
  // The data home is a file: the folder cannot be made, the write fails.
  write_text(tmp.root() / "data", "in the way");
  App app(Settings::defaults());
  // The limit -1 maps to rate 0, and the earlier rate of 77 must still be replaced, so the rate
  // update does not wait on the write succeeding. The file in the way is left as it was.
  app.settings.limit_mbps = -1;
  app.limiter.rate = 77;
  persist_settings(app);
  EXPECT_EQ(app.limiter.rate.load(), 0u);
  EXPECT_EQ(read_text(tmp.root() / "data"), "in the way");
}

TEST_F(SettingsTest, WriteAtomicCreatesFoldersAndReplacesWhole) {
  // Neither a nor b exists yet, so write_atomic must create them. An empty body replaces the old
  // content rather than being skipped, and only the target remains in the folder.
  const fs::path target = tmp.root() / "a" / "b" / "file.json";
  ASSERT_TRUE(write_atomic(target, "first"));
  EXPECT_EQ(read_text(target), "first");
  ASSERT_TRUE(write_atomic(target, ""));
  EXPECT_EQ(read_text(target), "");
  EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(SettingsTest, WriteAtomicFailureLeavesTargetAndNoTemporary) {
  const fs::path folder = tmp.root() / "f";
  write_text(folder / "x.json", "old");
  // The target is a non-empty folder: the rename over it fails.
  write_text(folder / "busy.json" / "inside", "keep");
  Status s = write_atomic(folder / "busy.json", "new");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "Is a directory (os error 21)");
  EXPECT_EQ(read_text(folder / "busy.json" / "inside"), "keep");
  // Exactly two entries, x.json and busy.json, means the failed write left no temporary file
  // behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);

  // A path below the regular file x.json fails with ENOTDIR and leaves x.json unchanged.
  Status parent_is_file = write_atomic(folder / "x.json" / "y.json", "z");
  ASSERT_FALSE(parent_is_file);
  EXPECT_EQ(parent_is_file.error(), "Not a directory (os error 20)");
  EXPECT_EQ(read_text(folder / "x.json"), "old");
}

// Eight threads each write a body of one letter 40 times, and its length depends on the letter:
// 'a' is 4096 bytes, 'b' 5096, and so on. The final file must be one whole body, and its first
// letter fixes the expected length; for example, 'c' means 6096 bytes of 'c'. Only the target may
// remain, so no writer's temporary file is left over.
TEST_F(SettingsTest, ConcurrentWritersNeverMixTheirBytes) {
  const fs::path target = tmp.root() / "shared" / "settings.json";
  std::vector<std::thread> writers;
  for (int w = 0; w < 8; ++w) {
    writers.emplace_back([&, w] {
      const std::string body(4096 + w * 1000, static_cast<char>('a' + w));
      // ASSERT inside the lambda returns only from that thread's function. A failed write stops
      // that writer but does not end the test early.
      for (int i = 0; i < 40; ++i) ASSERT_TRUE(write_atomic(target, body));
    });
  }
  for (auto& t : writers) t.join();
  const std::string final_text = read_text(target);
  ASSERT_FALSE(final_text.empty());
  const char c = final_text[0];
  EXPECT_EQ(final_text, std::string(4096 + (c - 'a') * 1000, c));
  EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()), 1);
}

// Records each requested delay instead of sleeping, so retry timing can be checked without
// waiting.
class RecordingSleeper : public platform::Sleeper {
 public:
  void sleep_for(std::chrono::nanoseconds d) override { sleeps.push_back(d); }
  std::vector<std::chrono::nanoseconds> sleeps;
};

// A missing source fails every attempt. The delays start at 150 ms and grow by 100 ms each time:
// 150, 250, up to 1250, which makes twelve sleeps. Their sum is 12·150 + 100·(0+…+11) = 1800 +
// 6600 = 8400 ms. The error reported is the OS message for the missing file.
TEST_F(SettingsTest, RenameWithRetryGivesUpAfterTwelveAttempts) {
  RecordingSleeper sleeper;
  Status s = rename_with_retry(tmp.root() / "missing", tmp.root() / "to", sleeper);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "No such file or directory (os error 2)");
  ASSERT_EQ(sleeper.sleeps.size(), 12u);
  std::chrono::nanoseconds total{0};
  for (std::size_t i = 0; i < sleeper.sleeps.size(); ++i) {
    EXPECT_EQ(sleeper.sleeps[i], std::chrono::milliseconds(150 + 100 * i));
    total += sleeper.sleeps[i];
  }
  EXPECT_EQ(total, std::chrono::milliseconds(8400));
}

TEST_F(SettingsTest, RenameWithRetryReplacesAtOnce) {
  RecordingSleeper sleeper;
  write_text(tmp.root() / "new", "new");
  write_text(tmp.root() / "old", "old");
  // A rename that works at once never sleeps and replaces an existing target; afterwards the
  // source name is gone.
  ASSERT_TRUE(rename_with_retry(tmp.root() / "new", tmp.root() / "old", sleeper));
  EXPECT_TRUE(sleeper.sleeps.empty());
  EXPECT_EQ(read_text(tmp.root() / "old"), "new");
  EXPECT_FALSE(fs::exists(tmp.root() / "new"));
}

}  // namespace
}  // namespace mv
