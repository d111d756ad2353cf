// Every removal in a game folder goes down by open folders: a folder of the
// game swapped for a link to somewhere else at the moment of the first
// removal (by the game's own helper, a sync tool, anything of the player's)
// can make the removal stop or skip, never delete anything outside.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "harness.h"
#include "mv/core/job.h"
#include "mv/core/uninstall.h"
#include "records_fixture.h"
#include "syscall_stand_ins.h"

namespace fs = std::filesystem;

using mv::test::build_of;
using mv::test::records_of;

namespace {

constexpr int kFiles = 20;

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
         mv::remove_stale_files(game, records, build, mv::JobPaths(records, build.files));
       }},
      {"partial downloads of files a build keeps", ".mvpart",
       [](const fs::path& game, const mv::Index& records) {
         mv::Index copy = records;
         const auto build = build_of({}, {"data/"});
         mv::release_kept_files(game, copy, build, mv::JobPaths(copy, build.files));
       }},
      {"partial downloads a completed job clears", ".mvpart",
       [](const fs::path& game, const mv::Index& records) {
         const std::vector<mv::MFile> no_files;
         const auto found = mv::find_partials(game, mv::JobPaths(records, no_files));
         mv::test::before_removal_armed = true;  // the swap comes after they were found
         mv::remove_partials(game, found);
       }},
      {"making room for a file where a folder stands", ".mvpart",
       [](const fs::path& game, const mv::Index& records) {
         const std::vector<mv::MFile> no_files;
         (void)mv::make_room_for(game, "data", mv::JobPaths(records, no_files));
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

}  // namespace
