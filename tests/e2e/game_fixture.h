#pragma once
// What the install tests share: a private HOME, a server tree folder
// ("site"), and the game "vale" installed under <HOME>/Games/Vale.
#include <gtest/gtest.h>

#include "harness.h"

namespace mv::test {

inline constexpr const char* kGame = "vale";
inline constexpr const char* kManifest = "manifests/vale/live.json";

class GameFixture : public ::testing::Test {
 protected:
  fs::path game() const { return home.path() / "Games" / "Vale"; }

  // Points the install root into the private HOME.
  void set_root(Mvctl& m) {
    Json r = m.call("save_settings", {{"patch", {{"install_root", (home.path() / "Games").string()}}}});
    ASSERT_TRUE(r.contains("ok")) << r;
  }

  Json settings() { return Json::parse(read_file(home.launcher_data() / "settings.json")); }
  Json index() { return Json::parse(read_file(game() / ".mvlauncher" / "index.json")); }

  TempHome home;
  fs::path site = home.path() / "site";
};

}  // namespace mv::test
