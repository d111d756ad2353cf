// mvpublish writes a tree the launcher can read, and updates it in place.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "mv/core/manifest.h"
#include "mv/core/sha256.h"
#include "test_support.h"

namespace mv {
namespace {

namespace fs = std::filesystem;

// Puts the mvpublish binary in front of the arguments, so callers start with the mode ("game",
// "launcher") and get back the exit code and captured stdout and stderr.
mvtest::RunResult publish(std::vector<std::string> args) {
  args.insert(args.begin(), mvtest::bin("mvpublish").string());
  return mvtest::run(args);
}

Json json_file(const fs::path& p) { return Json::parse(mvtest::read_file(p)); }

// Each test gets a fresh TempDir, with the publish input under src and the output tree under tree,
// both inside it.
class Publish : public ::testing::Test {
 protected:
  fs::path src() const { return dir.path() / "src"; }
  fs::path tree() const { return dir.path() / "tree"; }
  mvtest::TempDir dir;
};

TEST_F(Publish, GameBuildThenAnUpdateInPlace) {
  mvtest::write_file(src() / "game.exe", "MZ game");
  mvtest::write_file(src() / "data/a.pak", mvtest::random_bytes(5000, 1));
  mvtest::write_file(src() / "data/same.txt", "unchanged");
  // "id" and "channels" are set here only to show that the tool's own values win: the catalog
  // below still holds id "alpha" and the computed channel list.
  mvtest::write_file(dir.path() / "fields.json",
                     R"({"name": "Alpha", "genre": "RPG", "id": "ignored", "channels": "ignored"})");

  auto r = publish({"game", "--out", tree().string(), "--src", src().string(), "--id", "alpha", "--version",
                    "1.0.0", "--exe", "game.exe", "--arg", "-windowed", "--keep", "saves/", "--fields",
                    (dir.path() / "fields.json").string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  Json summary = Json::parse(r.out);
  // Three files with three different contents make three new blobs.
  EXPECT_EQ(summary["files"], 3);
  EXPECT_EQ(summary["new_blobs"], 3);
  // Manifests live at /api/v1/manifests/<id>/<channel>.json, and the channel defaults to "live".
  EXPECT_EQ(summary["manifest"], "/api/v1/manifests/alpha/live.json");

  // The manifest reads back through the launcher's own reader and checks.
  auto m = manifest_from_json(mvtest::read_file(tree() / "api/v1/manifests/alpha/live.json"));
  ASSERT_TRUE(m) << m.error();
  ASSERT_TRUE(validate_manifest(*m));
  EXPECT_EQ(m->version, "1.0.0");
  EXPECT_EQ(m->exe, "game.exe");
  EXPECT_EQ(m->args, std::vector<std::string>{"-windowed"});
  EXPECT_EQ(m->keep, std::vector<std::string>{"saves/"});
  EXPECT_EQ(m->blobs, "/blobs");
  ASSERT_EQ(m->files.size(), 3u);
  // The first entry is the lexically smallest path, "data/a.pak", rather than the order the files
  // were written in.
  EXPECT_EQ(m->files[0].path, "data/a.pak");
  for (const auto& f : m->files) {
    const std::string content = mvtest::read_file(src() / f.path);
    EXPECT_EQ(f.sha256, sha256_hex(content));
    EXPECT_EQ(f.size, content.size());
    // A blob is stored under a folder named by the first two hex characters of its digest.
    EXPECT_EQ(mvtest::read_file(tree() / "blobs" / f.sha256.substr(0, 2) / f.sha256), content);
  }

  Json game = json_file(tree() / "api/v1/catalog.json")["games"][0];
  EXPECT_EQ(game["id"], "alpha");
  EXPECT_EQ(game["name"], "Alpha");
  EXPECT_EQ(game["genre"], "RPG");
  // The size is the sum of the file sizes: 5000 random bytes, 7 for "MZ game" and 9 for
  // "unchanged" make 5016.
  EXPECT_EQ(game["channels"], Json::parse(R"([{"id": "live", "name": "live", "version": "1.0.0",
      "manifest": "/api/v1/manifests/alpha/live.json", "size": 5016}])"));

  // Another game and another channel join the same catalog.
  mvtest::write_file(dir.path() / "beta/b.bin", "beta");
  ASSERT_EQ(publish({"game", "--out", tree().string(), "--src", (dir.path() / "beta").string(), "--id", "beta",
                     "--version", "0.1"}).exit_code, 0);
  ASSERT_EQ(publish({"game", "--out", tree().string(), "--src", src().string(), "--id", "alpha", "--version",
                     "2.0-beta", "--channel", "beta", "--channel-name", "Beta"}).exit_code, 0);

  // A new version: one file changed, one added; only their blobs are new.
  mvtest::write_file(src() / "data/a.pak", mvtest::random_bytes(6000, 2));
  mvtest::write_file(src() / "data/new.txt", "new");
  r = publish({"game", "--out", tree().string(), "--src", src().string(), "--id", "alpha", "--version", "1.1.0"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  summary = Json::parse(r.out);
  EXPECT_EQ(summary["files"], 4);
  EXPECT_EQ(summary["new_blobs"], 2);
  EXPECT_EQ(summary["new_bytes"], 6003);

  Json catalog = json_file(tree() / "api/v1/catalog.json");
  ASSERT_EQ(catalog["games"].size(), 2u);
  // Alpha stays at index 0 with beta after it.
  Json alpha = catalog["games"][0];
  EXPECT_EQ(alpha["genre"], "RPG") << "fields from the first publish are kept";
  ASSERT_EQ(alpha["channels"].size(), 2u);
  // The live channel is rewritten at its place, index 0, rather than appended, and its size is
  // 6000 + 7 + 9 + 3 = 6019.
  EXPECT_EQ(alpha["channels"][0]["version"], "1.1.0");
  EXPECT_EQ(alpha["channels"][0]["size"], 6000 + 7 + 9 + 3);
  // --channel-name sets the display name, while the channel id "beta" names the manifest.
  EXPECT_EQ(alpha["channels"][1]["name"], "Beta");
  EXPECT_EQ(alpha["channels"][1]["version"], "2.0-beta");
  EXPECT_EQ(catalog["games"][1]["id"], "beta");
}

// Files are named by their own path under --src, links included, and keep
// whether they may be run.
TEST_F(Publish, LinksInsideTheSourceAndExecuteBits) {
  struct File {
    std::string path;
    fs::perms mode;
    bool exec;
  };
  // A file counts as executable when any execute bit is set: owner (0700, 0755), group only (0650)
  // or others only (0601). 0644 has none.
  const File files[] = {
      {"bin/run.sh", fs::perms(0755), true},
      {"bin/group-only", fs::perms(0650), true},
      {"lib/real.so", fs::perms(0700), true},
      {"data.txt", fs::perms(0644), false},
      {"other-only.txt", fs::perms(0601), true},
  };
  for (const auto& f : files) {
    mvtest::write_file(src() / f.path, "content of " + f.path);
    fs::permissions(src() / f.path, f.mode);
  }
  // The links cover a relative one, an absolute one pointing inside src, one that winds out and
  // back through ".." and ".", and a folder link.
  fs::create_symlink("data.txt", src() / "data-link");                 // relative, stays inside
  fs::create_symlink(src() / "lib" / "real.so", src() / "bin" / "abs-link");  // absolute, inside
  fs::create_symlink("../bin/./../lib/real.so", src() / "lib" / "winding");   // a winding way inside
  fs::create_directory_symlink("lib", src() / "lib-link");  // a folder: its files again, under the link's path

  // The trailing "/" on --src must not change the published paths.
  auto r = publish({"game", "--out", tree().string(), "--src", src().string() + "/", "--id", "alpha", "--version",
                    "1", "--exe", "bin/run.sh"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const Json manifest = json_file(tree() / "api/v1/manifests/alpha/live.json");
  std::map<std::string, Json> entries;
  // Entries are keyed by path so the checks do not depend on the manifest's order, and walking the
  // map yields the paths sorted.
  for (const auto& e : manifest["files"]) entries[e["path"]] = e;
  std::vector<std::string> paths;
  for (const auto& [path, e] : entries) paths.push_back(path);
  // The folder link "lib-link" adds lib's files again under its own name, so lib/real.so's content
  // appears under four paths besides its own.
  EXPECT_EQ(paths, (std::vector<std::string>{"bin/abs-link", "bin/group-only", "bin/run.sh", "data-link", "data.txt",
                                             "lib-link/real.so", "lib-link/winding", "lib/real.so", "lib/winding",
                                             "other-only.txt"}));
  for (const auto& f : files) {
    SCOPED_TRACE(f.path);
    ASSERT_TRUE(entries.count(f.path));
    if (f.exec) {
      EXPECT_EQ(entries[f.path]["exec"], true);
    } else {
      // A file that is not executable has no "exec" key at all, rather than "exec": false.
      EXPECT_FALSE(entries[f.path].contains("exec"));
    }
  }
  // A link carries its target's content and mode.
  EXPECT_EQ(entries["data-link"]["sha256"], entries["data.txt"]["sha256"]);
  EXPECT_FALSE(entries["data-link"].contains("exec"));
  // Every link to real.so, including the one seen again through lib-link, carries real.so's digest
  // and its execute flag.
  for (const char* link : {"bin/abs-link", "lib/winding", "lib-link/real.so", "lib-link/winding"}) {
    EXPECT_EQ(entries[link]["sha256"], entries["lib/real.so"]["sha256"]) << link;
    EXPECT_EQ(entries[link]["exec"], true) << link;
  }
  auto m = manifest_from_json(mvtest::read_file(tree() / "api/v1/manifests/alpha/live.json"));
  ASSERT_TRUE(m) << m.error();
  EXPECT_TRUE(validate_manifest(*m));
}

// A tree like /usr/share/doc: folders reached through links, from beside
// them and from a folder below, with links inside them that lead on.
// Every file is published under each path that reaches it.
TEST_F(Publish, LinkedFoldersArePublishedUnderTheLinksPath) {
  mvtest::write_file(src() / "run.sh", "#!/bin/sh\n");
  fs::permissions(src() / "run.sh", fs::perms(0755));
  mvtest::write_file(src() / "d" / "f.txt", "f");
  mvtest::write_file(src() / "d" / "deep" / "g.txt", "g");
  // "e/up/runner" must still hold run.sh although "e/run.sh" does not exist, so a link's target is
  // resolved from the folder the link really lives in, not from the path it was reached by.
  fs::create_symlink("../run.sh", src() / "d" / "runner");  // leads on, from wherever d is reached
  fs::create_directory_symlink("d", src() / "dl");
  fs::create_directories(src() / "e");
  fs::create_directory_symlink("../d", src() / "e" / "up");

  auto r = publish({"game", "--out", tree().string(), "--src", src().string(), "--id", "doc", "--version", "1"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const Json manifest = json_file(tree() / "api/v1/manifests/doc/live.json");
  std::map<std::string, Json> entries;
  for (const auto& e : manifest["files"]) entries[e["path"]] = e;
  std::map<std::string, std::string> digests;  // path -> the file it holds
  for (const auto& [path, e] : entries) digests[path] = e["sha256"];
  const std::string f = sha256_hex("f"), g = sha256_hex("g"), run = sha256_hex("#!/bin/sh\n");
  // Ten entries: three files reached under d, dl and e/up each, plus run.sh itself.
  EXPECT_EQ(digests, (std::map<std::string, std::string>{{"d/deep/g.txt", g},
                                                          {"d/f.txt", f},
                                                          {"d/runner", run},
                                                          {"dl/deep/g.txt", g},
                                                          {"dl/f.txt", f},
                                                          {"dl/runner", run},
                                                          {"e/up/deep/g.txt", g},
                                                          {"e/up/f.txt", f},
                                                          {"e/up/runner", run},
                                                          {"run.sh", run}}));
  for (const char* path : {"run.sh", "d/runner", "dl/runner", "e/up/runner"}) {
    EXPECT_EQ(entries[path]["exec"], true) << path;
  }
  EXPECT_FALSE(entries["dl/f.txt"].contains("exec"));
}

// Names the launcher would refuse or misread, and links leading out of
// --src or nowhere: each is named in the error and nothing is written, not
// even the blobs of the files listed before it.
TEST_F(Publish, RefusesNamesAndLinksTheLauncherCannotInstall) {
  mvtest::write_file(dir.path() / "secret.txt", "not part of the game");
  fs::create_directories(dir.path() / "outside-folder");
  // Each case names the text the error must contain, builds the bad entry inside a fresh source
  // folder, and may add a phrase; the empty default phrase is always found, since find of an empty
  // string returns 0.
  struct Case {
    std::string name;  // what the error names
    std::function<void(const fs::path&)> make;
    std::string why = "";  // what else the error says, when it matters
  };
  // A backslash, the ".mvpart" suffix in any case and as a folder name, a ".MVLAUNCHER" folder in
  // any case, a name that is not UTF-8 (shown in the error with the byte escaped), a name one byte
  // over 248, links leading out of src or to nothing, and folder links that loop back on
  // themselves.
  const Case cases[] = {
      {"back\\slash.txt", [](const fs::path& s) { mvtest::write_file(s / "back\\slash.txt", "x"); }},
      {"data/pak.mvpart", [](const fs::path& s) { mvtest::write_file(s / "data/pak.mvpart", "x"); }},
      {"Save.MvPart", [](const fs::path& s) { mvtest::write_file(s / "Save.MvPart", "x"); }},
      {"a.mvpart/x", [](const fs::path& s) { mvtest::write_file(s / "a.mvpart/x", "x"); }},
      {".MVLAUNCHER/x", [](const fs::path& s) { mvtest::write_file(s / ".MVLAUNCHER/x", "x"); }},
      {"old\\xE9.txt", [](const fs::path& s) { mvtest::write_file(s / "old\xE9.txt", "not UTF-8"); }},
      // Its partial download's name (7 bytes longer) would not fit.
      {"d/" + std::string(249, 'n'), [](const fs::path& s) { mvtest::write_file(s / "d" / std::string(249, 'n'), "x"); },
       "longer than 248 bytes"},
      {"leak", [&](const fs::path& s) { fs::create_symlink(dir.path() / "secret.txt", s / "leak"); }},
      {"sub/up", [&](const fs::path& s) {
         fs::create_directories(s / "sub");
         fs::create_symlink("../../secret.txt", s / "sub" / "up");
       }},
      {"gone", [](const fs::path& s) { fs::create_symlink("missing.txt", s / "gone"); }},
      {"etc", [&](const fs::path& s) { fs::create_directory_symlink(dir.path() / "outside-folder", s / "etc"); }},
      // Links to a folder that holds them: the tree would have no end.
      {"self -> .", [](const fs::path& s) { fs::create_directory_symlink(".", s / "self"); }},
      {"sub/back -> ..", [](const fs::path& s) {
         fs::create_directories(s / "sub");
         fs::create_directory_symlink("..", s / "sub" / "back");
       }},
      {"a/x/y -> ../a", [](const fs::path& s) {  // through another link
         fs::create_directories(s / "a");
         fs::create_directories(s / "b");
         fs::create_directory_symlink("../b", s / "a" / "x");
         fs::create_directory_symlink("../a", s / "b" / "y");
       }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path source = dir.path() / ("case" + std::to_string(n++));
    // game.bin sorts before most bad names and zz-last.bin after them, so a good file sits on each
    // side of the bad one, and neither may leave a blob behind.
    mvtest::write_file(source / "game.bin", "game");
    mvtest::write_file(source / "zz-last.bin", "listed after the bad name");
    c.make(source);
    // Each case writes to its own output folder, so the check below sees only that case's output.
    const fs::path out = dir.path() / ("tree" + std::to_string(n));
    auto r = publish({"game", "--out", out.string(), "--src", source.string(), "--id", "x", "--version", "1"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find(c.name), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
    // The output folder must not even be created, which shows the checks finish before anything is
    // written.
    EXPECT_FALSE(fs::exists(out)) << r.err;
  }
}

// Launcher mode stores the program as a blob and writes api/v1/launcher.json describing it, with
// its url pointing at the blob path.
TEST_F(Publish, LauncherBuild) {
  const std::string program = mvtest::random_bytes(3000, 3);
  mvtest::write_file(dir.path() / "MorvantaLauncher", program);
  auto r = publish({"launcher", "--out", tree().string(), "--file", (dir.path() / "MorvantaLauncher").string(),
                    "--version", "0.4.0", "--notes", "Faster downloads", "--mandatory"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  Json doc = json_file(tree() / "api/v1/launcher.json");
  const std::string sha = sha256_hex(program);
  EXPECT_EQ(doc, Json::parse(R"({"version": "0.4.0", "notes": "Faster downloads", "mandatory": true,
      "size": 3000, "url": "/blobs/)" + sha.substr(0, 2) + "/" + sha + R"(", "sha256": ")" + sha + R"("})"));
  EXPECT_EQ(mvtest::read_file(tree() / "blobs" / sha.substr(0, 2) / sha), program);
}

TEST_F(Publish, RefusesBadInput) {
  mvtest::write_file(src() / "a.txt", "a");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Each bad input must fail with its flag or a short reason in stderr: no --src, an id containing
  // "..", an --exe that is not in src, a missing source folder, an unknown mode, and byte values
  // the tool refuses in --arg and --name.
  const Case cases[] = {
      {{"game", "--out", tree().string(), "--id", "x", "--version", "1"}, "--src"},
      {{"game", "--out", tree().string(), "--src", src().string(), "--id", "../x", "--version", "1"}, "game id"},
      {{"game", "--out", tree().string(), "--src", src().string(), "--id", "x", "--version", "1", "--exe", "no.exe"},
       "--exe"},
      {{"game", "--out", tree().string(), "--src", (dir.path() / "missing").string(), "--id", "x", "--version", "1"},
       "not a folder"},
      {{"bogus"}, "unknown mode"},
      {{"game", "--out", tree().string(), "--src", src().string(), "--id", "x", "--version", "1", "--arg", "\xFF"},
       "--arg"},
      {{"game", "--out", tree().string(), "--src", src().string(), "--id", "x", "--version", "1", "--name", "\xC3"},
       "--name"},
  };
  for (const auto& c : cases) {
    auto r = publish(c.args);
    // run reports death by a signal as -1, so requiring a positive code tells a refusal apart from
    // a crash.
    EXPECT_GT(r.exit_code, 0) << c.message << " (a crash reads as -1)";
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // None of the refused calls may create the output tree.
  EXPECT_FALSE(fs::exists(tree()));
  auto help = publish({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("mvpublish game"), std::string::npos);
}

}  // namespace
}  // namespace mv
