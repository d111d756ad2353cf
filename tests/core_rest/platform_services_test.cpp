// Key store, desktop entries, autostart and child processes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "mv/core/settings.h"
#include "mv/platform/autostart.h"
#include "mv/platform/desktop_entry.h"
#include "mv/platform/keystore.h"
#include "mv/platform/process.h"
#include "test_support.h"

namespace mv::test {
namespace {

using platform::DesktopEntry;
using platform::KeyStore;
using platform::StoreValue;

// The spelled-out paths later in the test name this same key in other letter cases, as the count
// of two values after reopening shows.
constexpr std::string_view kKey = platform::kInstalledAppsKey;

// set, remove_value and remove_key return an error, and no error means success, hence
// ASSERT_FALSE. Key and value names match without regard to case, and a value keeps the spelling
// it was first set with. A value stored as a number is not given back as text. Removing the last
// key deletes the file and the folder the store created.
TEST(KeyStore, TypedValuesWithCaseInsensitiveNamesSurviveReopening) {
  TempDir dir;
  KeyStore store(dir / "cfg" / "keystore.json");
  ASSERT_FALSE(store.key_exists(kKey));
  ASSERT_FALSE(store.set(kKey, "DisplayVersion", std::string("0.3.4")));
  ASSERT_FALSE(store.set(kKey, "EstimatedSize", std::uint32_t{4096}));
  // Same name in other letter case replaces the value, keeps the first spelling.
  ASSERT_FALSE(store.set("software\\microsoft\\windows\\currentversion\\uninstall\\morvantalauncher",
                         "displayversion", std::string("0.3.5")));

  KeyStore reopened(store.file());
  EXPECT_TRUE(reopened.key_exists("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\MorvantaLauncher"));
  EXPECT_EQ(reopened.get_string(kKey, "DISPLAYVERSION"), "0.3.5");
  EXPECT_EQ(reopened.get(kKey, "estimatedsize"), StoreValue(std::uint32_t{4096}));
  EXPECT_EQ(reopened.get_string(kKey, "EstimatedSize"), std::nullopt);  // a number, not text
  const auto values = reopened.values(kKey);
  ASSERT_EQ(values.size(), 2u);
  EXPECT_TRUE(values.count("DisplayVersion"));

  ASSERT_FALSE(reopened.remove_value(kKey, "ESTIMATEDSIZE"));
  EXPECT_EQ(reopened.get(kKey, "EstimatedSize"), std::nullopt);
  ASSERT_FALSE(reopened.remove_key(kKey));
  EXPECT_FALSE(reopened.key_exists(kKey));
  EXPECT_FALSE(reopened.remove_key(kKey));  // absent: still fine
  // The last key gone, nothing is left: no store, no temporary or lock
  // file beside it, and not the folder the store made for itself.
  EXPECT_FALSE(fs::exists(store.file().parent_path())) << store.file();
}

// Each text fails to read as a store: empty, not JSON, "keys" not an object, a dword one past the
// largest 32-bit value, a string that is a number, or both types at once. Such a store reads as
// empty, and writes to it return an error, so the file keeps its exact bytes.
TEST(KeyStore, UnreadableStoreCountsAsAbsentAndIsNeverRewritten) {
  const std::vector<std::string> bad = {
      "",
      "not json",
      R"({"keys": []})",
      R"({"keys": {"K": {"V": {"dword": 4294967296}}}})",
      R"({"keys": {"K": {"V": {"string": 5}}}})",
      R"({"keys": {"K": {"V": {"string": "a", "dword": 1}}}})",
  };
  for (const auto& text : bad) {
    SCOPED_TRACE(text);
    TempDir dir;
    const auto file = dir / "keystore.json";
    write_file(file, text);
    KeyStore store(file);
    EXPECT_FALSE(store.key_exists("K"));
    EXPECT_EQ(store.get("K", "V"), std::nullopt);
    EXPECT_TRUE(store.set("K", "V", std::string("x")));
    EXPECT_TRUE(store.remove_key("K"));
    EXPECT_EQ(read_file(file), text);
  }
}

// Four threads, each with its own KeyStore on the same file, set ten different names each. Every
// set must merge with what the other writers have saved. A read-modify-write that lost a race
// would leave fewer than the 40 values counted here.
TEST(KeyStore, ConcurrentWritersLoseNoValue) {
  TempDir dir;
  const auto file = dir / "keystore.json";
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([&, t] {
      KeyStore store(file);
      for (int i = 0; i < 10; ++i)
        EXPECT_FALSE(store.set("K", "v" + std::to_string(t) + "_" + std::to_string(i), std::uint32_t(i)));
    });
  for (auto& w : writers) w.join();
  EXPECT_EQ(KeyStore(file).values("K").size(), 40u);
}

struct ExecCase {
  std::vector<std::string> argv;
  std::string exec;  // the Exec line as it stands in the file, after "Exec="
};

TEST(DesktopEntry, ExecIsQuotedAndEscapedAndReadsBack) {
  const std::vector<ExecCase> cases = {
      {{"/opt/mv/MorvantaLauncher", "--minimised"}, R"("/opt/mv/MorvantaLauncher" --minimised)"},
      {{"/home/a b/Morvanta Launcher", "--minimised"}, R"("/home/a b/Morvanta Launcher" --minimised)"},
      {{"/x", ""}, R"("/x" "")"},
      {{"/x", "a\"b"}, R"("/x" "a\\"b")"},
      {{"/x", "$HOME"}, R"("/x" "\\$HOME")"},
      {{"/x", "`id`"}, R"("/x" "\\`id\\`")"},
      {{"/x", "back\\slash"}, R"("/x" "back\\\\slash")"},
      {{"/x", "100%"}, R"("/x" 100%%)"},
      {{"/x", "%f"}, R"("/x" %%f)"},
      {{"/x", "semi;colon"}, R"("/x" "semi;colon")"},
      {{"/x", "it's"}, R"("/x" "it's")"},
      {{"/x", "line\nbreak"}, R"("/x" "line\nbreak")"},
      {{"/x", "tab\there"}, R"("/x" "tab\there")"},
      {{"/x", "a=b"}, R"("/x" a=b)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exec);
    DesktopEntry entry;
    entry.name = "Morvanta Launcher";
    entry.exec = c.argv;
    const std::string text = platform::to_text(entry);
    // The search starts at a newline so that only a line beginning "Exec=" matches. The six
    // characters skipped are the newline plus "Exec=", and the value runs to the next newline.
    const auto at = text.find("\nExec=");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(text.substr(at + 6, text.find('\n', at + 1) - at - 6), c.exec);
    auto back = platform::parse_desktop_entry(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->exec, c.argv);
    EXPECT_EQ(back->name, "Morvanta Launcher");
  }
}

// Refused are an unclosed quote, a bare ";", text straight after a closing quote, a lone "%", a
// bare "$" and an unknown escape inside quotes. An entry without the [Desktop Entry] group, or
// without an Exec line, gives no entry.
TEST(DesktopEntry, BrokenExecQuotingIsRefused) {
  for (const std::string exec : {R"("/x" "open)", R"(/x a;b)", R"("/x"y)", R"(/x 50%)", R"(/x $HOME)",
                                 R"("/x" "bad\q")"}) {
    SCOPED_TRACE(exec);
    EXPECT_EQ(platform::parse_exec(platform::unescape_value(exec)), std::nullopt);
  }
  EXPECT_EQ(platform::parse_desktop_entry("[Other]\nExec=/x\n"), std::nullopt);
  EXPECT_EQ(platform::parse_desktop_entry("[Desktop Entry]\nName=x\n"), std::nullopt);
}

// Escaped values hold no raw newline, tab or carriage return, and a leading space becomes "\s" so
// it survives reading. Every sample, the empty one included, comes back exactly.
TEST(DesktopEntry, ValueEscapingRoundTrips) {
  for (const std::string v : {" leading", "a\\b", "x\ny\tz\r", "plain text", ""}) {
    EXPECT_EQ(platform::unescape_value(platform::escape_value(v)), v);
    EXPECT_EQ(platform::escape_value(v).find_first_of("\n\t\r"), std::string::npos);
  }
  EXPECT_EQ(platform::escape_value(" a b"), "\\sa b");
}

// Every file written under a temporary name and renamed into place uses one
// temporary name per target: what a write cut short left there (a file, or a
// link planted in its place) is replaced as itself, never followed, and
// nothing else is left beside the target.
TEST(ReplacingWrites, WhatACutWriteLeftIsReplacedAsItselfAndNeverFollowed) {
  // Each row gives the target, the temporary name its writer must use, and a call that writes and
  // then reads back.
  struct Writer {
    std::string name;
    fs::path rel;      // the target, under the test folder
    std::string temp;  // its temporary file's name
    std::function<bool(const fs::path&)> write_and_check;
  };
  DesktopEntry entry;
  entry.name = "Morvanta Launcher";
  entry.exec = {"/opt/mv/MorvantaLauncher"};
  const std::vector<Writer> writers = {
      {"settings", "data/settings.json", "settings.tmp",
       [](const fs::path& f) { return write_atomic(f, "{\"a\": 1}") && read_file(f) == "{\"a\": 1}"; }},
      {"key store", "cfg/keystore.json", "keystore.tmp",
       [](const fs::path& f) {
         return !KeyStore(f).set(kKey, "DisplayVersion", std::string("1.2")) &&
                KeyStore(f).get_string(kKey, "DisplayVersion") == "1.2";
       }},
      {"desktop entry", "apps/morvanta-launcher.desktop", ".morvanta-launcher.desktop.tmp",
       [&](const fs::path& f) {
         // The desktop entry must also end up with mode 0644, whatever the leftover was.
         struct stat st {};
         return !platform::write_desktop_entry(f, entry) && platform::parse_desktop_entry(read_file(f)) &&
                ::stat(f.c_str(), &st) == 0 && (st.st_mode & 0777) == 0644;
       }},
  };
  // The three things a cut-short write may have left at the temporary name: a partial file, a link
  // to a real file, and a link to a path that does not exist.
  enum class Left { file, link_to_a_file, link_to_nowhere };
  for (const auto& w : writers) {
    for (Left left : {Left::file, Left::link_to_a_file, Left::link_to_nowhere}) {
      SCOPED_TRACE(w.name + ", leftover " + std::to_string(static_cast<int>(left)));
      TempDir dir;
      const fs::path target = dir / w.rel;
      const fs::path temp = target.parent_path() / w.temp;
      write_file(dir / "outside", "precious");
      fs::create_directories(target.parent_path());
      switch (left) {
        case Left::file: write_file(temp, "cut sh"); break;
        case Left::link_to_a_file: fs::create_symlink(dir / "outside", temp); break;
        case Left::link_to_nowhere: fs::create_symlink(dir / "nowhere", temp); break;
      }
      // Writing twice also covers replacing a target the writer itself made.
      ASSERT_TRUE(w.write_and_check(target));
      ASSERT_TRUE(w.write_and_check(target));  // and again, over its own
      EXPECT_EQ(read_file(dir / "outside"), "precious");
      // An unchanged "outside" shows the link to a file was not written through. No "nowhere"
      // shows the dangling link was not followed into creating its target.
      EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "nowhere")));
      // Only the target is left in its folder, so the leftover at the temporary name was replaced
      // and then renamed away.
      EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{target.filename().string()});
    }
  }
}

// Desktop entries go to the player's own folders (the desktop, the menu),
// where a file named like another writer's temporary may be the player's.
TEST(ReplacingWrites, ADesktopEntryLeavesThePlayersFilesBesideItAlone) {
  // The desktop entry's temporary name is the target's name with a leading dot and a ".tmp"
  // suffix, as in the row above. The player's "….tmp" and "….desktop~" files must keep their
  // content, and no other name may be added.
  TempDir dir;
  DesktopEntry entry;
  entry.name = "Morvanta Launcher";
  entry.exec = {"/opt/mv/MorvantaLauncher"};
  const fs::path desktop = dir / "Desktop";
  fs::create_directories(desktop);
  for (const char* mine : {"Morvanta Launcher.tmp", "Morvanta Launcher.desktop~"}) write_file(desktop / mine, "mine");
  ASSERT_FALSE(platform::write_desktop_entry(desktop / "Morvanta Launcher.desktop", entry));
  EXPECT_EQ(read_file(desktop / "Morvanta Launcher.tmp"), "mine");
  EXPECT_EQ(names_in(desktop), (std::vector<std::string>{"Morvanta Launcher.desktop", "Morvanta Launcher.desktop~",
                                                         "Morvanta Launcher.tmp"}));
}

// The entry goes to autostart under XDG_CONFIG_HOME, with the launcher path and "--minimised" as
// its command. A folder name holding a space and "&" must read back unchanged, and the mode is
// 0644. An empty path returns an error and writes nothing, and a second disable still reports no
// error.
TEST(Autostart, EntryRunsTheLauncherMinimisedAndGoesAway) {
  TempDir dir;
  ScopedEnv config("XDG_CONFIG_HOME", (dir / "config").string());
  const fs::path exe = dir / "Games & Stuff" / "MorvantaLauncher";
  ASSERT_FALSE(platform::enable_autostart(exe));
  const auto file = dir / "config" / "autostart" / "MorvantaLauncher.desktop";
  const auto entry = platform::parse_desktop_entry(read_file(file));
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->exec, (std::vector<std::string>{exe.string(), "--minimised"}));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  EXPECT_TRUE(platform::enable_autostart({}));  // no launcher path: nothing written
  ASSERT_FALSE(platform::disable_autostart());
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(platform::disable_autostart());  // already gone
}

// Each argument reaches the child byte for byte: empty, with spaces, quotes, $, a backslash, a
// glob or a newline. The child starts in a folder whose name has a space. wait gives the exit code
// once, then nullopt because the child has already been reaped.
TEST(Process, ArgumentsReachTheChildUnchangedInItsWorkingFolder) {
  TempDir dir;
  const auto record = dir / "record.json";
  ScopedEnv rec("MV_TESTGAME_RECORD", record.string());
  ScopedEnv code("MV_TESTGAME_EXIT", "7");
  const std::vector<std::string> args = {"", "two words", "\"quoted\"", "$HOME", "a\\b", "*", "line\nbreak"};
  fs::create_directories(dir / "work dir");
  platform::Process child;
  ASSERT_FALSE(platform::start_process(bin_dir() / "testgame", args, dir / "work dir", child));
  EXPECT_EQ(child.wait(), 7);
  EXPECT_EQ(child.wait(), std::nullopt);  // already reaped
  const auto doc = nlohmann::json::parse(read_file(record));
  EXPECT_EQ(doc["args"].get<std::vector<std::string>>(), args);
  EXPECT_EQ(doc["cwd"], (dir / "work dir").string());
}

// A missing program gives ENOENT, a plain file gives EACCES, and a missing working folder gives
// ENOENT. After these failures the Process still holds no child.
TEST(Process, StartFailuresAreReported) {
  TempDir dir;
  write_file(dir / "plain.txt", "not a program");
  platform::Process child;
  EXPECT_EQ(platform::start_process(dir / "missing", {}, {}, child), std::errc::no_such_file_or_directory);
  EXPECT_EQ(platform::start_process(dir / "plain.txt", {}, {}, child), std::errc::permission_denied);
  EXPECT_EQ(platform::start_process(bin_dir() / "testgame", {}, dir / "no such folder", child),
            std::errc::no_such_file_or_directory);
  EXPECT_FALSE(child.valid());
}

}  // namespace
}  // namespace mv::test
