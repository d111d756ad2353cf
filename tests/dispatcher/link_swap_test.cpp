// Every removal in a game folder goes down by open folders: a folder of the
// game swapped for a link to somewhere else at the moment of the first
// removal (by the game's own helper, a sync tool, anything of the player's)
// can make the removal stop or skip, never delete anything outside.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "harness.h"
#include "mv/core/app.h"
#include "mv/core/game_info.h"
#include "mv/core/job.h"
#include "mv/core/settings.h"
#include "mv/core/uninstall.h"
#include "records_fixture.h"
#include "syscall_stand_ins.h"

namespace fs = std::filesystem;

using mv::test::build_of;
using mv::test::records_of;

namespace {

constexpr int kFiles = 20;

// A host that drops the job's events.
struct QuietHost : mv::Host {
  void emit(std::string_view, const mv::Json&) override {}
  void exit_app(int) override {}
  void hide_window() override {}
  void pick_folder(const std::string&, std::function<void(std::optional<std::string>)> done) override {
    done(std::nullopt);
  }
  void spawn_task(std::function<void()> task) override { task(); }
};

std::string nth(int i) { return "f" + std::to_string(100 + i); }

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

TEST(LinkSwap, NoRemovalReachesOutsideTheGameFolder) {
  // The launcher's names in data/, for each way of removing them: `suffix`
  // is what the removal deletes beside each recorded file data/fNNN.
  struct Case {
    const char* name;
    std::string suffix;  // "" for the recorded files themselves, ".mvpart" for their partial downloads
    std::function<void(const fs::path& game, const mv::Index& records)> remove;
  } cases[] = {
      {"uninstall", "", [](const fs::path& game, const mv::Index&) { mv::remove_game_files(game); }},
      {"sweep of partial downloads", ".mvpart",
       [](const fs::path& game, const mv::Index&) {
         std::vector<fs::path> folders;
         mv::sweep_partials(game, folders);
       }},
      {"stale files of an earlier build", "",
       [](const fs::path& game, const mv::Index& records) {
         const auto build = build_of({"run.sh"});
         mv::remove_stale_files(mv::open_game_tree(game), records, build, mv::JobPaths(records, build.files));
       }},
      {"partial downloads of files a build keeps", ".mvpart",
       [](const fs::path& game, const mv::Index& records) {
         mv::Index copy = records;
         const auto build = build_of({}, {"data/"});
         mv::release_kept_files(mv::open_game_tree(game), copy, build, mv::JobPaths(copy, build.files));
       }},
      {"partial downloads a completed job clears", ".mvpart",
       [](const fs::path& game, const mv::Index& records) {
         const std::vector<mv::MFile> no_files;
         const auto found = mv::find_partials(mv::open_game_tree(game), mv::JobPaths(records, no_files));
         mv::test::before_removal_armed = true;  // the swap comes after they were found
         mv::remove_partials(mv::open_game_tree(game), found);
       }},
      {"making room for a file where a folder stands", ".mvpart",
       [](const fs::path& game, const mv::Index& records) {
         const std::vector<mv::MFile> no_files;
         (void)mv::make_room_for(mv::open_game_tree(game), game, "data", mv::JobPaths(records, no_files));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mv::test::TempHome home;
    const fs::path game = home.path() / "Game";
    const fs::path outside = home.path() / "Elsewhere";
    std::vector<std::string> recorded;
    for (int i = 0; i < kFiles; ++i) {
      recorded.push_back("data/" + nth(i));
      write(game / "data" / (nth(i) + c.suffix), "launcher's");
      write(outside / (nth(i) + c.suffix), "outside");
    }
    ASSERT_TRUE(mv::save_index(game, records_of(recorded)).ok());
    mv::test::before_removal = [&] {
      fs::rename(game / "data", game / "data.moved");
      fs::create_directory_symlink(outside, game / "data");
    };
    mv::test::before_removal_armed = true;
    c.remove(game, records_of(recorded));
    mv::test::before_removal_armed = false;
    mv::test::before_removal = nullptr;
    ASSERT_TRUE(fs::is_symlink(game / "data")) << "the folder was swapped";
    for (int i = 0; i < kFiles; ++i) {
      EXPECT_EQ(mv::test::read_file(outside / (nth(i) + c.suffix)), "outside") << nth(i) + c.suffix;
    }
  }
}


// The job's own writes go through the game folder it opened, never by
// path: a folder of the game swapped for a link to somewhere else at the
// moment the job first touches a name in it (making the folder, creating a
// partial download, writing the index) can make the job fail, never write
// outside. The outside folder holds files of the same names as the build's
// and the index's, and a script the build marks executable.
TEST(LinkSwap, NoWriteOfAJobReachesOutsideTheGameFolder) {
  struct Case {
    const char* moment;
    const char* folder;                  // swapped for the link
    bool (*at)(std::string_view name);  // the first name touched that swaps it
  } cases[] = {
      {"first touch of the partial download of a file in data/", "data",  // by path or by name alone
       [](std::string_view n) {
         return n.ends_with(".mvpart") && (n.find("f1") != std::string_view::npos || n.find("tool") != std::string_view::npos);
       }},
      {"first touch of any partial download", "data", [](std::string_view n) { return n.ends_with(".mvpart"); }},
      {"first touch of data/ itself", "data", [](std::string_view n) { return n.ends_with("/data") || n == "data"; }},
      {"first touch of the index folder", ".mvlauncher",
       [](std::string_view n) { return n.ends_with("/.mvlauncher") || n == ".mvlauncher"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.moment);
    mv::test::TempHome home;
    const fs::path site = home.path() / "site";
    const fs::path game = home.path() / "Games" / "Vale";
    const fs::path outside = home.path() / "Elsewhere";
    mv::test::GameBuild build;
    for (int i = 0; i < 10; ++i) build.files["data/" + nth(i)] = mv::test::random_bytes(1000 + i * 4096, i);
    build.files["data/tool.sh"] = "#!/bin/sh\n";
    build.exec.insert("data/tool.sh");
    build.files["top.bin"] = mv::test::random_bytes(100, 99);
    mv::test::Json manifest = mv::test::publish_by_hand(site, "live.json", build);
    std::vector<std::string> outside_names = {"index.json", "index.tmp"};
    for (const auto& [path, content] : build.files) {
      if (path.starts_with("data/")) outside_names.push_back(path.substr(5));
    }
    for (const auto& name : outside_names) write(outside / name, "outside");
    fs::permissions(outside / "tool.sh", fs::perms(0644));
    mv::test::Server server(site);
    manifest["blobs"] = server.url() + "/blobs/";
    mv::test::write_file(site / "live.json", manifest.dump());

    mv::App app{mv::Settings::defaults()};
    app.settings.games["vale"].path = game.string();
    QuietHost host;
    mv::JobRequest request{"vale", "live", server.url() + "/live.json", game, false};
    request.flush = nullptr;
    std::atomic<bool> swapped{false};
    const auto at = c.at;
    const fs::path swapped_folder = game / c.folder;
    mv::test::before_touch = [&](const char* name) {
      if (!at(name) || swapped.exchange(true)) return;
      std::error_code ec;
      fs::create_directories(swapped_folder, ec);
      fs::rename(swapped_folder, fs::path(swapped_folder) += ".moved", ec);
      fs::create_directory_symlink(outside, swapped_folder, ec);
    };
    const auto result = mv::run_install_job(app, host, request, std::make_shared<std::atomic<bool>>(false));
    mv::test::before_touch = nullptr;
    ASSERT_TRUE(swapped.load()) << "the moment came; the job: " << (result ? *result : result.error());
    for (const auto& name : outside_names) {
      EXPECT_TRUE(mv::test::read_file(outside / name) == "outside") << name << " was written";
    }
    EXPECT_EQ(fs::status(outside / "tool.sh").permissions() & fs::perms::all, fs::perms(0644));
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()),
              static_cast<std::ptrdiff_t>(outside_names.size()))
        << "nothing added outside";
  }
}

}  // namespace

namespace {

mv::Status as_status(const mv::Expected<std::string>& result) {
  return result ? mv::Status() : mv::Status(result.failure());
}

// A game published on a loopback server and installed once, ready for a
// job: `data/` holds ten files, `top.bin` one more.
struct InstalledGame {
  mv::test::TempHome home;
  fs::path site = home.path() / "site";
  fs::path game = home.path() / "Games" / "Vale";
  fs::path outside = home.path() / "Elsewhere";
  mv::test::GameBuild build;
  std::unique_ptr<mv::test::Server> server;
  mv::App app{mv::Settings::defaults()};
  QuietHost host;

  InstalledGame() {
    for (int i = 0; i < 10; ++i) build.files["data/" + nth(i)] = mv::test::random_bytes(1000 + i * 4096, i);
    build.files["top.bin"] = mv::test::random_bytes(100, 99);
    mv::test::Json manifest = mv::test::publish_by_hand(site, "live.json", build);
    server = std::make_unique<mv::test::Server>(site);
    manifest["blobs"] = server->url() + "/blobs/";
    mv::test::write_file(site / "live.json", manifest.dump());
    app.settings.games["vale"].path = game.string();
    fs::create_directories(outside);
  }

  mv::Expected<std::string> job(bool force) {
    mv::JobRequest request{"vale", "live", server->url() + "/live.json", game, force};
    request.flush = nullptr;
    return mv::run_install_job(app, host, request, std::make_shared<std::atomic<bool>>(false));
  }

  // The same files outside the game folder, beside whatever is there.
  void copy_data_outside() {
    for (const auto& [path, content] : build.files) {
      if (path.starts_with("data/")) mv::test::write_file(outside / path.substr(5), content);
    }
  }

  // Names `folder` of the game (made when missing) a link to `outside`, its
  // own content moved aside.
  void swap_for_link(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    fs::rename(folder, fs::path(folder) += ".moved", ec);
    fs::create_directory_symlink(outside, folder, ec);
  }

  std::vector<std::string> names_outside() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(outside)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

// An index that does not read as one is set aside where it is: never
// through a link at `.mvlauncher`, whether the link was there when the job
// began or a folder was swapped for it as the index was read. A job stops at
// such a link, naming it; the uninstall reads no index through it.
TEST(LinkSwap, AnUnreadableIndexIsSetAsideOnlyInTheGameFolder) {
  struct Case {
    const char* name;
    bool link_first;  // the link is there before anything runs; else swapped at the read
    std::function<mv::Status(InstalledGame&)> run;
  } cases[] = {
      {"update", false, [](InstalledGame& g) { return as_status(g.job(false)); }},
      {"forced verify", false, [](InstalledGame& g) { return as_status(g.job(true)); }},
      {"uninstall", false, [](InstalledGame& g) { return mv::remove_game_files(g.game); }},
      {"update with the link there", true, [](InstalledGame& g) { return as_status(g.job(false)); }},
      {"forced verify with the link there", true, [](InstalledGame& g) { return as_status(g.job(true)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InstalledGame g;
    ASSERT_TRUE(g.job(false)) << "the first install";
    mv::test::write_file(g.game / ".mvlauncher" / "index.json", "not an index");
    mv::test::write_file(g.outside / "index.json", "not an index either");
    const fs::path index_folder = g.game / ".mvlauncher";
    std::atomic<bool> swapped{false};
    if (c.link_first) {
      g.swap_for_link(index_folder);
    } else {
      mv::test::before_touch = [&](const char* name) {
        if (std::string_view(name).ends_with("index.json") && !swapped.exchange(true)) g.swap_for_link(index_folder);
      };
    }
    const mv::Status result = c.run(g);
    mv::test::before_touch = nullptr;
    ASSERT_TRUE(c.link_first || swapped.load()) << "the moment came";
    EXPECT_EQ(g.names_outside(), std::vector<std::string>{"index.json"});
    EXPECT_EQ(mv::test::read_file(g.outside / "index.json"), "not an index either");
    if (c.link_first) {
      ASSERT_FALSE(result.ok());
      EXPECT_NE(result.error().find(index_folder.string() + " is a link"), std::string::npos) << result.error();
    }
  }
}

// What the records vouch for lies in the game folder: with `data` a link to
// a folder elsewhere holding the very same files (there from the start, or
// swapped in at the first look into it), no job records a file of `data` as
// verified, and the error says what stands there.
TEST(LinkSwap, NoJobVouchesForFilesReachedThroughALink) {
  struct Case {
    const char* name;
    bool force;
    bool link_first;
  } cases[] = {
      {"update", false, true},
      {"forced verify", true, true},
      {"forced verify, swapped at the first look", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InstalledGame g;
    ASSERT_TRUE(g.job(false)) << "the first install";
    g.copy_data_outside();
    // A stale mtime in the records makes the update look at every file.
    mv::Index records = mv::load_index(g.game);
    for (auto& [path, entry] : records.files) entry.mtime += 1;
    ASSERT_TRUE(mv::save_index(g.game, records).ok());
    std::atomic<bool> swapped{false};
    if (c.link_first) {
      g.swap_for_link(g.game / "data");
    } else {
      mv::test::before_touch = [&](const char* name) {
        const std::string_view n(name);
        if ((n == "data" || n.find("/data") != std::string_view::npos || n.starts_with("data/")) &&
            !swapped.exchange(true))
          g.swap_for_link(g.game / "data");
      };
    }
    const auto result = g.job(c.force);
    mv::test::before_touch = nullptr;
    ASSERT_TRUE(c.link_first || swapped.load()) << "the moment came";
    ASSERT_FALSE(result) << "the job completed through the link";
    EXPECT_EQ(result.error().find("unsafe entry"), std::string::npos) << result.error();
    EXPECT_NE(result.error().find((g.game / "data").string() + " is a link"), std::string::npos) << result.error();
    for (const auto& [path, entry] : mv::load_index(g.game).files) {
      if (path.starts_with("data/")) {
        EXPECT_EQ(entry, mv::unverified_entry()) << path << " is vouched for";
      }
    }
  }
}

// A file of an earlier build whose folder was swapped for a link as it was
// removed is not kept on record: what is there now lies outside.
TEST(LinkSwap, AFileBehindALinkIsNotKeptOnRecord) {
  InstalledGame g;
  ASSERT_TRUE(g.job(false)) << "the first install";
  // The next build no longer lists data/: its files are stale.
  mv::test::GameBuild next;
  next.version = "2.0";
  next.files["top.bin"] = g.build.files["top.bin"];
  mv::test::Json manifest = mv::test::publish_by_hand(g.site, "live.json", next);
  manifest["blobs"] = g.server->url() + "/blobs/";
  mv::test::write_file(g.site / "live.json", manifest.dump());
  g.copy_data_outside();
  mv::test::before_removal = [&] { g.swap_for_link(g.game / "data"); };
  mv::test::before_removal_armed = true;
  const auto result = g.job(false);
  mv::test::before_removal_armed = false;
  mv::test::before_removal = nullptr;
  ASSERT_TRUE(result) << result.error();
  ASSERT_TRUE(fs::is_symlink(g.game / "data"));
  for (const auto& [path, entry] : mv::load_index(g.game).files) {
    EXPECT_FALSE(path.starts_with("data/")) << path << " is kept on record";
  }
}

// The bytes a first install that never finished keeps count only files in
// the game folder: not those a link there leads to.
TEST(LinkSwap, KeptBytesCountNothingBehindALink) {
  InstalledGame g;
  ASSERT_TRUE(g.job(false)) << "the first install";
  std::uint64_t in_data = 0;
  for (const auto& [path, content] : g.build.files) {
    if (path.starts_with("data/")) in_data += content.size();
  }
  const std::uint64_t all = mv::unfinished_install_bytes(g.game);
  g.copy_data_outside();
  g.swap_for_link(g.game / "data");
  EXPECT_EQ(mv::unfinished_install_bytes(g.game), all - in_data);
}

}  // namespace
