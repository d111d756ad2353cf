/*
 * Checks the path rules and the two records an install keeps: which relative paths a manifest may
 * name, how folder texts are normalized before removal, and how symlinks in a game folder are
 * judged by FolderLinkGuard and by survey_files. It also checks how manifests are read and
 * validated, and how the index under .mvlauncher is saved, read, set aside when broken, and
 * matched against files. GameFolder builds a real temporary tree with links that stay inside the
 * folder and links that lead out. IndexTest gives each test a game folder path under a temporary
 * root, and that folder is not created up front.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <iterator>

#include "../platform/temp_env.h"
#include "mv/core/index.h"
#include "mv/core/job.h"
#include "mv/core/manifest.h"
#include "mv/core/path_check.h"
#include "mv/platform/fs.h"

namespace mv {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::write_text;
using ::testing::StartsWith;

// 64 hex digits, the only digest length validate_manifest accepts.
const std::string kDigest(64, 'a');

TEST(PathCheck, SafeRelativePaths) {
  // Refused: empty text, absolute paths with either separator, any colon, any "." or ".."
  // component, a first component beginning with .mvlauncher in any letter case, and an embedded
  // NUL. Allowed: doubled or trailing separators, "..." and .mvlauncher below the top level.
  const std::pair<std::string, bool> cases[] = {
      {"a/b", true},
      {"a\\b", true},
      {"a//b", true},
      {"a/", true},
      {"...", true},
      {"sub/.mvlauncher/x", true},
      {"\xC3\xA9t\xC3\xA9/x y.pak", true},
      {"", false},
      {"/a", false},
      {"\\a", false},
      {"C:a", false},
      {"C:\\a", false},
      {"a:b", false},
      {".", false},
      {"..", false},
      {"a/./b", false},
      {"a\\..\\b", false},
      {"a/..", false},
      {"../x", false},
      {".mvlauncher", false},
      {".mvlauncher\\index.json", false},
      {".mvlauncherx", false},
      {".MVLauncher/index.json", false},
      {".mvLAUNCHER", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& [text, safe] : cases) EXPECT_EQ(is_safe_rel_path(text), safe) << text;
}

// The two letter-case rules side by side: what a sweep deletes (only the
// names the launcher makes) and what a manifest may not name (any case).
TEST(PathCheck, PartialNamesAndTheirSuffixInAnyCase) {
  struct Case {
    std::string_view name;
    bool partial;
    bool suffix_any_case;
  };
  // is_partial_name needs the lowercase suffix after at least one byte of stem, so ".mvpart" alone
  // is not partial while "..mvpart" is. The any-case check takes any letter case and the bare
  // suffix, but still needs the dot and the full suffix at the very end.
  const Case cases[] = {
      {"a.mvpart", true, true},      {"pak01.bin.mvpart", true, true}, {"..mvpart", true, true},
      {".mvpart", false, true},      {"NOTES.MVPART", false, true},    {"a.MvPart", false, true},
      {".MVPART", false, true},      {"a.mvpart.txt", false, false},   {"a.mvparts", false, false},
      {"mvpart", false, false},      {"a.mvpar", false, false},        {"", false, false},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(is_partial_name(k.name), k.partial) << k.name;
    EXPECT_EQ(ends_in_part_suffix_any_case(k.name), k.suffix_any_case) << k.name;
  }
}

// A game file is downloaded under its name with ".mvpart" appended, so no
// part of a path may be longer than the file system's name limit (255 bytes)
// less those 7 bytes. Bytes count, not letters; folders and either
// separator alike.
TEST(PathCheck, InstallableNamesLeaveRoomForTheirPartialSuffix) {
  const std::string e248 = [] {
    std::string s;
    for (int i = 0; i < 124; ++i) s += "\xC3\xA9";  // 124 letters, 248 bytes
    return s;
  }();
  const std::string kTooLong = "a part of it is longer than 248 bytes, the longest name a game file can have";
  // Each component is measured alone, so two 248-byte components joined by a slash pass. When a
  // component is both too long and ends in .mvpart, the suffix fault is reported.
  const std::pair<std::string, std::string> cases[] = {
      {std::string(248, 'a'), ""},
      {"d/" + std::string(248, 'a'), ""},
      {std::string(248, 'd') + "/" + std::string(248, 'a'), ""},
      {e248, ""},
      {std::string(249, 'a'), kTooLong},
      {"d/" + std::string(255, 'a'), kTooLong},
      {std::string(249, 'd') + "/f", kTooLong},
      {"d\\" + std::string(249, 'a') + "\\", kTooLong},
      {e248 + "a", kTooLong},
      {std::string(249, 'a') + ".mvpart", "a part of it ends in .mvpart, the launcher's name for partial downloads"},
  };
  for (const auto& [rel, fault] : cases) EXPECT_EQ(installable_path_fault(rel), fault) << rel.size() << " bytes";
}

// The plain form, and whether an uninstall may work in the folder it names
// ("" = refused).
TEST(PathCheck, PlainFolderAndRemovableFolder) {
  struct Case {
    const char* text;
    const char* plain;
    const char* removable;
  };
  // plain_folder drops empty and "." components and trailing separators but keeps "..", and empty
  // text becomes ".". removable_folder gives the plain form only for an absolute path other than
  // the root with no ".." component, and nothing otherwise.
  const Case cases[] = {
      {"/home/p/Games/Orbit", "/home/p/Games/Orbit", "/home/p/Games/Orbit"},
      {"/home/p/Games/Orbit/", "/home/p/Games/Orbit", "/home/p/Games/Orbit"},
      {"/home/p/Games/Orbit/.", "/home/p/Games/Orbit", "/home/p/Games/Orbit"},
      {"//home/p/.//Games///Orbit/./", "/home/p/Games/Orbit", "/home/p/Games/Orbit"},
      {"/home/p/Games/..Orbit", "/home/p/Games/..Orbit", "/home/p/Games/..Orbit"},
      {"/home/p/Games/Orbit.", "/home/p/Games/Orbit.", "/home/p/Games/Orbit."},
      {"/home/p/Games/Orbit/..", "/home/p/Games/Orbit/..", ""},
      {"/home/p/../Games/", "/home/p/../Games", ""},
      {"Games//Orbit/", "Games/Orbit", ""},
      {"./Orbit", "Orbit", ""},
      {".", ".", ""},
      {"", ".", ""},
      {"/", "/", ""},
      {"//.//", "/", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(plain_folder(c.text), c.plain);
    const auto folder = removable_folder(c.text);
    // An empty result is compared as "", the refused mark in the table.
    EXPECT_EQ(folder ? folder->string() : "", c.removable);
  }
}

TEST(PathCheck, BackslashSeparatesComponents) {
  // Backslash separates components both when normalizing and when joining onto a folder.
  EXPECT_EQ(normal_rel_path("a\\b//c/"), "a/b/c");
  EXPECT_EQ(join_rel_path("/games/g", "a\\b//c/"), fs::path("/games/g/a/b/c"));
}

TEST(PathCheck, NormalPathSetKnowsEverySpellingOfAPath) {
  // Each text in turn: is it new to the set?
  const std::pair<std::string, bool> inserts[] = {
      {"a/b", true}, {"a\\b", false}, {"a//b/", false}, {"b", true}, {"b\\", false},
      {"c\\d", true}, {"c/d", false}, {"A/b", true},
  };
  // The set stores normal forms, so spellings that differ only in separator kind, doubling or a
  // trailing separator collide. Letter case stays distinct, and contains matches whole paths, not
  // prefixes or parent folders.
  NormalPathSet set;
  for (const auto& [text, fresh] : inserts) EXPECT_EQ(set.insert(text), fresh) << text;
  for (const char* text : {"a/b", "a\\b", "c/d", "c//d", "b/"}) EXPECT_TRUE(set.contains(text)) << text;
  for (const char* text : {"a", "a/b/c", "d", "c"}) EXPECT_FALSE(set.contains(text)) << text;
}

class GameFolder : public ::testing::Test {
 protected:
  // The tree: game/data, a link "out" with an absolute target outside, a link "in" with the
  // relative target data, a link "dangling" to a missing name outside, and a link data/up whose
  // relative target climbs two levels to outside.
  GameFolder() {
    game = tmp.root() / "game";
    outside = tmp.root() / "outside";
    fs::create_directories(game / "data");
    fs::create_directories(outside);
    fs::create_directory_symlink(outside, game / "out");
    fs::create_directory_symlink("data", game / "in");
    fs::create_symlink(outside / "not-yet", game / "dangling");
    fs::create_symlink("../../outside", game / "data" / "up");
  }
  test::TempHome tmp;
  fs::path game;
  fs::path outside;
};

TEST_F(GameFolder, LinksLeadingOutOfTheFolderAreRefused) {
  // A path is refused when a link it passes, including its last component, points out of the game
  // folder, even when that link dangles. "in/up" is refused because the walk goes through "in" and
  // reaches data/up. Components not on disk yet pass.
  const std::pair<const char*, bool> cases[] = {
      {"data/file", true},
      {"new/deeper/file", true},
      {"in/file", true},
      {"in\\file", true},
      {"out/file", false},
      {"out\\file", false},
      {"out", false},
      {"dangling", false},
      {"data/up/file", false},
      {"in/up/file", false},
  };
  for (auto [rel, inside] : cases) EXPECT_EQ(stays_inside_folder(game, rel), inside) << rel;
  // A game folder that does not exist holds no links, so a path through "out" passes.
  EXPECT_TRUE(stays_inside_folder(tmp.root() / "no-such-game", "out/file"));

  // One guard answers every path of the folder alike, whatever it saw before:
  // the folders it remembers must not leak one path's answer into another's.
  FolderLinkGuard guard(game);
  // Two rounds over one guard check that the folders it remembers do not change later answers.
  for (int round = 0; round < 2; ++round) {
    for (auto [rel, inside] : cases) EXPECT_EQ(guard.inside(rel), inside) << rel << " round " << round;
  }
}

TEST_F(GameFolder, WhatASurveySawGivesTheSameAnswers) {
  write_text(game / "data" / "file", "12345");
  const std::pair<const char*, bool> cases[] = {
      {"data/file", true}, {"data\\file", true}, {"data", true},     {"in/file", true},
      {"new/file", true},  {"out/file", false},  {"out", false},      {"dangling", false},
      {"in/up", false},    {"data/up/", false},  {"in\\up\\x", false},
  };
  Manifest m;
  for (auto [rel, inside] : cases) m.files.push_back({rel, 0, kDigest});
  // One stat per manifest entry in manifest order, taken without following any link.
  const std::vector<platform::FileStat> seen = survey_files(game, m);
  ASSERT_EQ(seen.size(), m.files.size());
  using Kind = platform::FileStat::Kind;
  EXPECT_EQ(seen[0].kind, Kind::regular);
  EXPECT_EQ(seen[0].size, 5u);
  // The surveyed mtime must equal what last_write_ns reports, so both can be compared against
  // index entries.
  EXPECT_EQ(seen[0].mtime_ns, platform::last_write_ns(game / "data" / "file"));
  EXPECT_EQ(seen[2].kind, Kind::folder);
  EXPECT_EQ(seen[4].kind, Kind::missing);
  // "out" and "dangling" are surveyed as links themselves, not as what they point to.
  EXPECT_EQ(seen[6].kind, Kind::link);
  EXPECT_EQ(seen[7].kind, Kind::link);
  // No link is followed on the way: a name behind one is missing, even
  // when the link stays inside.
  EXPECT_EQ(seen[3].kind, Kind::missing);
  EXPECT_EQ(seen[8].kind, Kind::missing);
  EXPECT_EQ(seen[9].kind, Kind::link);  // data/up itself
  FolderLinkGuard guard(game);
  for (std::size_t i = 0; i < m.files.size(); ++i) {
    // A missing name gives the guard nothing to go by: it looks itself.
    const platform::FileStat* last = seen[i].kind == Kind::missing ? nullptr : &seen[i];
    // Given the survey's stat, the guard must reach the same verdict it reaches when it looks on
    // its own.
    EXPECT_EQ(guard.inside(m.files[i].path, last), cases[i].second) << m.files[i].path;
  }
}

struct ManifestCase {
  const char* name;
  std::string text;
  std::string error;  // "" = accepted
};

TEST(ManifestRead, ShapesAndTypes) {
  const std::string file = R"({"path":"a","size":1,"sha256":")" + kDigest + "\"}";
  // The object form skips unknown keys, even repeated ones, and refuses a repeated known field.
  // The array form goes by position: version, exe, args, blobs, keep, files, and each file is
  // path, size, sha256 with an optional exec fourth. Missing fields are reported in that order, so
  // {"files":[]} names version first. In the deep case the prefix takes 23 bytes and the object is
  // level 1, so bracket 128 is level 129 and fails at column 23 + 128 = 151.
  const ManifestCase cases[] = {
      {"minimal", R"({"version":"1","blobs":"/b","files":[]})", ""},
      {"extra keys skipped", R"({"version":"1","blobs":"/b","files":[],"notes":{"x":[1,2]},"notes":1})", ""},
      {"array form", R"(["1","",[],"/b",[],[["a",1,")" + kDigest + "\"]]]", ""},
      {"file with extra key", R"({"version":"1","blobs":"/b","files":[{"path":"a","size":0,"sha256":"x","why":1}]})", ""},
      {"exec flag", R"({"version":"1","blobs":"/b","files":[{"path":"a","size":0,"sha256":"x","exec":true}]})", ""},
      {"file array with exec", R"(["1","",[],"/b",[],[["a",1,")" + kDigest + "\",false]]]", ""},

      {"version twice", R"({"version":"1","version":"2","blobs":"/b","files":[]})",
       "bad manifest: duplicate field `version`"},
      {"file field twice", R"({"version":"1","blobs":"/b","files":[{"path":"a","path":"b","size":1,"sha256":"x"}]})",
       "bad manifest: duplicate field `path`"},
      {"no version", R"({"blobs":"/b","files":[]})", "bad manifest: missing field `version`"},
      {"no blobs", R"({"version":"1","files":[]})", "bad manifest: missing field `blobs`"},
      {"no files", R"({"version":"1","blobs":"/b"})", "bad manifest: missing field `files`"},
      {"missing reported in order", R"({"files":[]})", "bad manifest: missing field `version`"},
      {"file without size", R"({"version":"1","blobs":"/b","files":[{"path":"a","sha256":"x"}]})",
       "bad manifest: missing field `size`"},
      {"null exe is not the default", R"({"version":"1","exe":null,"blobs":"/b","files":[]})",
       "bad manifest: invalid type: null, expected a string"},
      {"number in args", R"({"version":"1","args":["-x",2],"blobs":"/b","files":[]})",
       "bad manifest: invalid type: integer `2`, expected a string"},
      {"fractional size", R"({"version":"1","blobs":"/b","files":[{"path":"a","size":1.5,"sha256":"x"}]})",
       "bad manifest: invalid type: floating point `1.5`, expected an unsigned integer"},
      {"negative size", R"({"version":"1","blobs":"/b","files":[{"path":"a","size":-1,"sha256":"x"}]})",
       "bad manifest: invalid value: integer `-1`, expected an unsigned integer"},
      {"files not a list", R"({"version":"1","blobs":"/b","files":{}})",
       "bad manifest: invalid type: map, expected a list"},
      {"not a record", "42", "bad manifest: invalid type: integer `42`, expected a manifest"},
      {"array too short", R"(["1","",[],"/b",[]])", "bad manifest: invalid length 5, expected a manifest with 6 elements"},
      {"array too long", R"(["1","",[],"/b",[],[],1])",
       "bad manifest: invalid length 7, expected a manifest with 6 elements"},
      {"file array too short", R"(["1","",[],"/b",[],[["a",1]]])",
       "bad manifest: invalid length 2, expected a manifest file with 3 elements"},
      {"exec twice", R"({"version":"1","blobs":"/b","files":[{"path":"a","exec":true,"exec":false,"size":1,"sha256":"x"}]})",
       "bad manifest: duplicate field `exec`"},
      {"exec not a boolean", R"({"version":"1","blobs":"/b","files":[{"path":"a","size":1,"sha256":"x","exec":1}]})",
       "bad manifest: invalid type: integer `1`, expected a boolean"},
      {"null exec", R"({"version":"1","blobs":"/b","files":[{"path":"a","size":1,"sha256":"x","exec":null}]})",
       "bad manifest: invalid type: null, expected a boolean"},
      {"file array too long", R"(["1","",[],"/b",[],[["a",1,"x",true,1]]])",
       "bad manifest: invalid length 5, expected a manifest file with 3 elements"},
      {"not json", "<html>", "bad manifest: expected value at line 1 column 1"},
      {"too deep", R"({"version":"1","notes":)" + std::string(300, '[') + std::string(300, ']') + "}",
       "bad manifest: recursion limit exceeded at line 1 column 151"},
  };
  for (const auto& c : cases) {
    auto m = manifest_from_json(c.text);
    if (c.error.empty()) {
      // The reader's error is printed when a case meant to be accepted fails.
      EXPECT_TRUE(m) << c.name << ": " << m.error();
    } else {
      ASSERT_FALSE(m) << c.name;
      EXPECT_EQ(m.error(), c.error) << c.name;
    }
  }
}

TEST(ManifestRead, FieldsLandInPlace) {
  // Fields land by key whatever their order, the largest u64 size survives, and paths keep their
  // backslashes as written. A file without exec reads as false.
  auto m = manifest_from_json(R"({"files":[{"sha256":"AB","size":18446744073709551615,"path":"x\\y"},
    {"exec":true,"path":"run.sh","size":1,"sha256":"CD"},{"exec":false,"path":"b","size":2,"sha256":"EF"}],
    "keep":["saves/"],"blobs":"https://cdn/b","args":["-w"],"exe":"bin/g","version":"2.0"})");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(*m, (Manifest{"2.0", "bin/g", {"-w"}, "https://cdn/b", {"saves/"},
                          {{"x\\y", 18446744073709551615u, "AB", false},
                           {"run.sh", 1, "CD", true},
                           {"b", 2, "EF", false}}}));
  auto array = manifest_from_json(R"(["1","",[],"/b",[],[["a",1,"AB",true],["b",2,"CD"]]])");
  ASSERT_TRUE(array) << array.error();
  EXPECT_TRUE(array->files[0].exec);
  EXPECT_FALSE(array->files[1].exec);
  // Reading from a value leaves the optional exe, args and keep empty when absent.
  auto defaults = manifest_from_value(Json{{"version", "1"}, {"blobs", "b"}, {"files", Json::array()}});
  ASSERT_TRUE(defaults);
  EXPECT_TRUE(defaults->exe.empty() && defaults->args.empty() && defaults->keep.empty());
}

TEST(ManifestValidate, FirstBadEntryInListOrder) {
  const std::string upper(64, 'F');
  const std::string kFileAndFolder = "manifest lists this path both as a file and as a folder: ";
  // Each refused entry comes with the reason mvpublish gives for a name.
  auto unsafe = [](const std::string& path, const std::string& reason) {
    return "manifest has an unsafe entry: " + path + " (" + reason + ")";
  };
  const std::string kBadDigest = "its sha256 is not 64 hexadecimal digits";
  const std::string kTwice = "another entry names the same file";
  const std::string kPartial = "a part of it ends in .mvpart, the launcher's name for partial downloads";
  struct Case {
    std::vector<MFile> files;
    std::string exe;
    std::string error;  // "" = valid
  };
  // Entries are checked one at a time in list order and the first fault wins. Within an entry the
  // path is judged before the digest: "../a" with a bad digest reports the path. All entries come
  // before the exe, and the file-and-folder clash is looked for only after every entry passed. The
  // last case passes because a clash needs a whole component, so "ab", "a.b" and "abc/d" do not
  // touch "a/b".
  const Case cases[] = {
      {{{"a/b", 1, kDigest}, {"c", 2, upper}}, "a/b", ""},
      {{{"a", 1, kDigest}, {"b", 1, kDigest.substr(1)}}, "", unsafe("b", kBadDigest)},
      {{{"a", 1, kDigest + "0"}}, "", unsafe("a", kBadDigest)},
      {{{"a", 1, std::string(63, 'a') + "g"}}, "", unsafe("a", kBadDigest)},
      {{{"../a", 1, "bad"}, {"b", 1, "bad"}}, "", unsafe("../a", "a part of it is \".\" or \"..\"")},
      {{{".MVLAUNCHER/index.json", 1, kDigest}}, "", unsafe(".MVLAUNCHER/index.json", "it begins with .mvlauncher, the launcher's own folder")},
      {{{"d/f", 1, kDigest}, {"d\\f", 1, kDigest}}, "", unsafe("d\\f", kTwice)},
      {{{"d/f", 1, kDigest}, {"d//f/", 1, kDigest}}, "", unsafe("d//f/", kTwice)},
      {{{"a", 1, kDigest}}, "C:\\game.exe", "manifest exe path is unsafe"},
      {{{"a", 1, "bad"}}, "/bin/sh", unsafe("a", kBadDigest)},
      // A name the job uses for its partial files.
      {{{"x", 1, kDigest}, {"x.mvpart", 1, kDigest}}, "", unsafe("x.mvpart", kPartial)},
      {{{"d/B.MvPart", 1, kDigest}}, "", unsafe("d/B.MvPart", kPartial)},
      {{{"d\\x.MVPART\\", 1, kDigest}}, "", unsafe("d\\x.MVPART\\", kPartial)},
      {{{".mvpart", 1, kDigest}}, "", unsafe(".mvpart", kPartial)},
      // A folder named like a partial file: downloading "a" would clear
      // that name.
      {{{"a", 1, kDigest}, {"a.mvpart/x", 1, kDigest}}, "", unsafe("a.mvpart/x", kPartial)},
      {{{"d\\A.MvPart\\x", 1, kDigest}}, "", unsafe("d\\A.MvPart\\x", kPartial)},
      {{{"d/.MVPART/x", 1, kDigest}}, "", unsafe("d/.MVPART/x", kPartial)},
      {{{"caf\xC3\xA9", 1, kDigest}, {"caf\xE9", 1, kDigest}}, "", unsafe("caf\xE9", "it is not valid UTF-8")},
      // Its partial download's name would be too long to make.
      {{{"a", 1, kDigest}, {"d/" + std::string(249, 'n'), 1, kDigest}}, "",
       unsafe("d/" + std::string(249, 'n'), "a part of it is longer than 248 bytes, the longest name a game file can have")},
      {{{"x.mvpart.txt", 1, kDigest}, {"mvpart", 1, kDigest}, {"x.mvparts", 1, kDigest}, {"x.mvpar", 1, kDigest}},
       "", ""},
      {{{"x.mvparts/y", 1, kDigest}, {"mvpart/y", 1, kDigest}}, "", ""},
      // A path that is a file and also a folder holding another file, in
      // either order and in any spelling; the path is named in its normal
      // form. Safe entries and digests are checked first.
      {{{"p", 1, kDigest}, {"p/q", 1, kDigest}}, "", kFileAndFolder + "p"},
      {{{"a/b/c/d", 1, kDigest}, {"x", 1, kDigest}, {"a\\b", 1, kDigest}}, "", kFileAndFolder + "a/b"},
      {{{"a//b/", 1, kDigest}, {"a/b/c", 1, kDigest}}, "", kFileAndFolder + "a/b"},
      {{{"p/q", 1, kDigest}, {"p", 1, kDigest}, {"z", 1, "bad"}}, "", unsafe("z", kBadDigest)},
      {{{"ab", 1, kDigest}, {"a/b", 1, kDigest}, {"a.b", 1, kDigest}, {"a/bc", 1, kDigest}, {"abc/d", 1, kDigest}},
       "", ""},
  };
  for (const auto& c : cases) {
    Manifest m;
    m.files = c.files;
    m.exe = c.exe;
    Status s = validate_manifest(m);
    // The last file's path labels each case.
    EXPECT_EQ(s ? std::string() : s.error(), c.error) << (c.files.empty() ? "" : c.files.back().path);
  }
}

class IndexTest : public ::testing::Test {
 protected:
  fs::path game() const { return tmp.root() / "game"; }
  test::TempHome tmp;
};

TEST_F(IndexTest, SaveThenLoadGivesTheSameIndex) {
  Index index{"1.0", "stable", {}};
  index.files["bin/game"] = IdxFile{10, kDigest, 1700000000123456789u};
  index.files["data\\x \"q\".pak"] = IdxFile{0, "AB", 0};
  index.files["\xC3\xA9"] = IdxFile{18446744073709551615u, "", 5};
  // save_index makes the game and .mvlauncher folders it needs.
  save_index(game(), index);
  EXPECT_EQ(load_index(game()), index);
  const std::string text = read_text(index_path(game()));
  // The index writer keeps its own member order, version, channel, files, unlike the key-sorted
  // compact dump. Each entry is written as size, sha256, mtime, and keys are escaped like any JSON
  // string.
  EXPECT_EQ(text,
            "{\"version\":\"1.0\",\"channel\":\"stable\",\"files\":{"
            "\"bin/game\":{\"size\":10,\"sha256\":\"" + kDigest + "\",\"mtime\":1700000000123456789},"
            "\"data\\\\x \\\"q\\\".pak\":{\"size\":0,\"sha256\":\"AB\",\"mtime\":0},"
            "\"\xC3\xA9\":{\"size\":18446744073709551615,\"sha256\":\"\",\"mtime\":5}}}");
  EXPECT_EQ(index_path(game()), game() / ".mvlauncher" / "index.json");
  EXPECT_EQ(index_to_text(Index{}), R"({"version":"","channel":"","files":{}})");
}

TEST_F(IndexTest, LoadingForgivesShapesAndRefusesBrokenDocuments) {
  struct Case {
    const char* name;
    std::string text;
    bool valid;
    Index expected = {};
  };
  // Forgiven: an empty array or object, the array form [version, channel, files] with entries
  // [size, sha256], a missing mtime (read as 0), a repeated path (the later one wins) and repeated
  // unknown keys. Refused: trailing text, repeated known fields, a wrong container, a wrong length
  // and a negative mtime.
  const Case cases[] = {
      {"empty array", "[]", true},
      {"empty object", "{}", true},
      {"array form", R"(["1","c",{"a":[3,"h"]}])", true, Index{"1", "c", {{"a", IdxFile{3, "h", 0}}}}},
      {"entry without mtime", R"({"files":{"a":{"size":3,"sha256":"h","extra":1}}})", true,
       Index{"", "", {{"a", IdxFile{3, "h", 0}}}}},
      {"later path wins", R"({"files":{"a":{"size":1},"a":{"size":2}}})", true,
       Index{"", "", {{"a", IdxFile{2, "", 0}}}}},
      {"unknown key twice", R"({"v":1,"v":2,"version":"9"})", true, Index{"9", "", {}}},
      {"text after the document", "{} x", false},
      {"field twice", R"({"version":"1","version":"2"})", false},
      {"entry field twice", R"({"files":{"a":{"size":1,"size":1}}})", false},
      {"files not a map", R"({"files":[]})", false},
      {"four elements", R"(["","",{},1])", false},
      {"negative mtime", R"({"files":{"a":{"mtime":-1}}})", false},
      {"not json", "\x00\x01", false},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh folder holding only the written index.
    fs::remove_all(game());
    write_text(index_path(game()), c.text);
    // Reading alone tells a broken index apart and leaves it as it is.
    const auto read = read_index(game());
    EXPECT_EQ(read.ok(), c.valid) << c.name;
    if (read) {
      EXPECT_EQ(*read, c.expected) << c.name;
    }
    // Reading created nothing beside the index itself.
    EXPECT_EQ(std::distance(fs::directory_iterator(game() / ".mvlauncher"), fs::directory_iterator()), 1) << c.name;
    EXPECT_EQ(read_text(index_path(game())), c.text) << c.name;
    // load_index gives the expected index, or an empty one when the file is broken.
    EXPECT_EQ(load_index(game()), c.expected) << c.name;
    // A broken index is set aside for the player, never overwritten later.
    int aside = 0;
    for (const auto& e : fs::directory_iterator(game() / ".mvlauncher")) {
      if (e.path().filename().string().rfind("index.json.bad-", 0) == 0) {
        ++aside;
        EXPECT_EQ(read_text(e.path()), c.text) << c.name;
      }
    }
    // Only a broken index is renamed to a name beginning index.json.bad-, with its bytes
    // unchanged, so afterwards the index file exists only for valid cases.
    EXPECT_EQ(aside, c.valid ? 0 : 1) << c.name;
    EXPECT_EQ(fs::exists(index_path(game())), c.valid) << c.name;
  }
}

TEST_F(IndexTest, MissingIndexIsEmptyAndCreatesNothing) {
  // A missing index reads as empty and valid, and neither reading nor loading creates the game
  // folder.
  const auto read = read_index(game());
  ASSERT_TRUE(read.ok());
  EXPECT_TRUE(read->empty());
  EXPECT_TRUE(load_index(game()).empty());
  EXPECT_FALSE(fs::exists(game()));
}

TEST_F(IndexTest, EntryMatchesOnlyWhenDigestSizeAndTimeAgree) {
  const MFile file{"a", 10, "abCD"};
  const IdxFile same{10, "abCD", 42};
  // A match needs an entry, the same size, the same digest with its letter case, and an index
  // mtime equal to the file's time (42 here). Changing any one of these, or passing no entry,
  // gives false.
  const std::pair<std::optional<IdxFile>, bool> cases[] = {
      {same, true},
      {std::nullopt, false},
      {IdxFile{10, "ABCD", 42}, false},
      {IdxFile{11, "abCD", 42}, false},
      {IdxFile{10, "abCD", 41}, false},
      {IdxFile{10, "abCD", 0}, false},
  };
  for (const auto& [entry, matches] : cases) {
    EXPECT_EQ(index_entry_matches(entry ? &*entry : nullptr, file, 42), matches);
  }
}

TEST_F(IndexTest, ModificationTimesAgreeWithTheFileSystem) {
  const fs::path f = tmp.root() / "f";
  write_text(f, "x");
  const auto t = fs::last_write_time(f);
  auto ns = platform::last_write_ns(f);
  ASSERT_TRUE(ns);
  // mtime_ns turns a file_clock time into nanoseconds since 1970, agreeing with last_write_ns, and
  // index_entry_matches also accepts such a time directly.
  EXPECT_EQ(mtime_ns(t), *ns);
  EXPECT_GT(*ns, 1600000000ull * 1000000000ull);
  const IdxFile entry{1, "h", *ns};
  EXPECT_TRUE(index_entry_matches(&entry, MFile{"f", 1, "h"}, t));

  // Before 1970.
  const auto early = std::chrono::file_clock::from_sys(std::chrono::sys_seconds{std::chrono::sys_days{std::chrono::year{1960} / 1 / 1}});
  // Times before 1970 become 0 rather than wrapping around, and a missing file gives no value.
  EXPECT_EQ(mtime_ns(early), 0u);
  fs::last_write_time(f, early);
  EXPECT_EQ(platform::last_write_ns(f), 0u);
  EXPECT_FALSE(platform::last_write_ns(tmp.root() / "none"));
}

}  // namespace
}  // namespace mv
