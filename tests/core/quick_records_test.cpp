// The quick reader of manifests and indexes must never answer differently
// from the strict reader: it either gives the very same record or declines.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "mv/core/index.h"
#include "mv/base/json.h"
#include "mv/core/manifest.h"
#include "quick_records.h"

namespace mv {
namespace {

// A 64-character digest and a complete file entry built from it. The cases reuse the entry whole
// or splice text into it.
const std::string kDigest(64, 'b');
const std::string kFile = R"({"path":"data/a.pak","size":4096,"sha256":")" + kDigest + R"("})";

// What the job's strict path gives: the document parsed as any JSON (a key
// given twice keeps the later one), then read as a manifest.
Expected<Manifest> strict_manifest(const std::string& text) {
  // Any parse failure becomes the strict error. A case that the quick reader answers but this path
  // rejects then fails the assertion in expect_agreement.
  auto value = json::parse(text);
  if (!value) return err(value.error());
  return manifest_from_value(*value);
}

// index_from_json's strict path: known fields given twice are refused,
// anything else keeps the later member.
Expected<Index> strict_index(const std::string& text) {
  // The callback gets the path to the object that holds a repeated key, plus the key itself.
  // Returning true refuses the whole document; returning false keeps the later member.
  json::ParseOptions options;
  options.duplicate_is_error = [](const json::Path& path, std::string_view key) {
    // Compares the key against each listed name in turn.
    auto one_of = [&](std::initializer_list<std::string_view> names) {
      for (auto n : names) {
        if (n == key) return true;
      }
      return false;
    };
    // At the top level only version, channel and files are refused when repeated. Path size 2
    // under files means the fields of one entry, so a repeated size, sha256 or mtime is refused
    // there. A repeated entry name sits at path size 1, so on this path the later entry is kept.
    if (path.empty()) return one_of({"version", "channel", "files"});
    return path.size() == 2 && path[0].is_member("files") && one_of({"size", "sha256", "mtime"});
  };
  auto value = json::parse(text, options);
  if (!value) return err(value.error());
  return index_from_value(*value);
}

// Builds a manifest with fixed version, exe, args, blobs and keep members, then extra, then the
// files array body. extra is pasted before "files" as it stands, so it must end with a comma. For
// example, manifest_with(kFile) ends in "keep":["saves/"],"files":[{...}]}.
std::string manifest_with(const std::string& files, const std::string& extra = "") {
  return R"({"version":"1.2","exe":"bin/game","args":["-w"],"blobs":"/blobs/","keep":["saves/"],)" + extra +
         R"("files":[)" + files + "]}";
}

// Builds empty arrays nested depth deep, for example nested(2) is "[[]]". The cases set it as an
// unknown member's value at depths 120, 127, 128 and 2000 to probe the nesting limit.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// answers requires a record from the quick reader, declines requires none, and either leaves that
// open. Whenever an answer is given, it must match the strict one.
enum class Quick { answers, declines, either };

struct Case {
  const char* name;
  std::string text;
  Quick quick;
};

// The quick answer, when there is one, is the strict one.
template <class T>
void expect_agreement(const Case& c, const std::optional<T>& quick, const Expected<T>& strict) {
  if (c.quick == Quick::answers) {
    EXPECT_TRUE(quick.has_value()) << c.name;
  } else if (c.quick == Quick::declines) {
    EXPECT_FALSE(quick.has_value()) << c.name;
  }
  if (quick) {
    // ASSERT_TRUE returns only from this helper, so a failure here still lets the caller's loop
    // check the remaining cases.
    ASSERT_TRUE(strict) << c.name << ": the strict reader says " << strict.error();
    EXPECT_EQ(*quick, *strict) << c.name;
  }
}

TEST(QuickRecords, ManifestsReadQuicklyAgreeWithTheStrictReader) {
  // In "usual" the second entry is kFile with "b" spliced in after its first 14 characters,
  // {"path":"data/. That gives the path data/ba.pak, so the files list holds two distinct paths.
  // "largest size" is 2^64 - 1 and "size past 64 bits" is 2^64.
  const Case cases[] = {
      {"usual", manifest_with(kFile + "," + kFile.substr(0, 14) + "b" + kFile.substr(14)), Quick::answers},
      {"space around", "\r\n\t " + manifest_with(kFile) + " \n", Quick::answers},
      {"unknown members of any kind", manifest_with(kFile, R"("notes":{"a":[1,2.5,null,true,{"b":"c"}]},"notes":-3,)"),
       Quick::answers},
      {"unknown member of a file", manifest_with(R"({"path":"a","x":1,"x":2,"size":1,"sha256":"c"})"),
       Quick::answers},
      {"simple escapes", manifest_with(R"({"path":"a\\b \"q\" \/ \t","size":1,"sha256":"c"})"), Quick::answers},
      {"largest size", manifest_with(R"({"path":"a","size":18446744073709551615,"sha256":"c"})"), Quick::answers},
      {"non-ASCII", manifest_with("{\"path\":\"\xC3\xA9t\xC3\xA9\",\"size\":1,\"sha256\":\"c\"}"), Quick::answers},
      {"no files", R"({"version":"1","blobs":"b","files":[]})", Quick::answers},
      {"exec flags", manifest_with(R"({"path":"a","size":1,"sha256":"c","exec":true},{"exec":false,"path":"b","size":1,"sha256":"c"})"),
       Quick::answers},
      {"deep unknown member", manifest_with(kFile, "\"n\":" + nested(120) + ","), Quick::either},

      {"version twice", R"({"version":"1","version":"2","blobs":"b","files":[]})", Quick::declines},
      {"file path twice", manifest_with(R"({"path":"a","path":"b","size":1,"sha256":"c"})"), Quick::declines},
      {"\\u escape", manifest_with(R"({"path":"\u0061","size":1,"sha256":"c"})"), Quick::declines},
      {"lone surrogate escape", manifest_with(R"({"path":"\udc00","size":1,"sha256":"c"})"), Quick::declines},
      {"surrogate in UTF-8", manifest_with("{\"path\":\"\xED\xA0\x80\",\"size\":1,\"sha256\":\"c\"}"),
       Quick::declines},
      {"broken UTF-8", manifest_with("{\"path\":\"\xC3\",\"size\":1,\"sha256\":\"c\"}"), Quick::declines},
      {"raw tab in a string", manifest_with("{\"path\":\"a\tb\",\"size\":1,\"sha256\":\"c\"}"), Quick::declines},
      {"NUL byte", manifest_with(kFile) + std::string(1, '\0'), Quick::declines},
      {"byte-order mark", "\xEF\xBB\xBF" + manifest_with(kFile), Quick::declines},
      {"size 1.0", manifest_with(R"({"path":"a","size":1.0,"sha256":"c"})"), Quick::declines},
      {"size 1e2", manifest_with(R"({"path":"a","size":1e2,"sha256":"c"})"), Quick::declines},
      {"size -0", manifest_with(R"({"path":"a","size":-0,"sha256":"c"})"), Quick::either},
      {"negative size", manifest_with(R"({"path":"a","size":-1,"sha256":"c"})"), Quick::declines},
      {"size past 64 bits", manifest_with(R"({"path":"a","size":18446744073709551616,"sha256":"c"})"),
       Quick::declines},
      {"null exe", R"({"version":"1","exe":null,"blobs":"b","files":[]})", Quick::declines},
      {"missing blobs", R"({"version":"1","files":[]})", Quick::declines},
      {"file without digest", manifest_with(R"({"path":"a","size":1})"), Quick::declines},
      {"exec twice", manifest_with(R"({"path":"a","exec":true,"exec":true,"size":1,"sha256":"c"})"), Quick::declines},
      {"exec not a boolean", manifest_with(R"({"path":"a","size":1,"sha256":"c","exec":"yes"})"), Quick::declines},
      {"null exec", manifest_with(R"({"path":"a","size":1,"sha256":"c","exec":null})"), Quick::declines},
      {"array form", R"(["1","",[],"/b",[],[]])", Quick::declines},
      {"text after it", manifest_with(kFile) + " x", Quick::declines},
      {"trailing comma", R"({"version":"1","blobs":"b","files":[],})", Quick::declines},
      {"nested at the limit", manifest_with(kFile, "\"n\":" + nested(127) + ","), Quick::either},
      {"nested past the limit", manifest_with(kFile, "\"n\":" + nested(128) + ","), Quick::declines},
      {"far too deep", manifest_with(kFile, "\"n\":" + nested(2000) + ","), Quick::declines},
      {"empty", "", Quick::declines},
      {"not an object", "[]", Quick::declines},
  };
  // Both readers get the very same bytes, including the NUL and byte-order mark cases.
  for (const auto& c : cases) expect_agreement(c, detail::quick_manifest(c.text), strict_manifest(c.text));

  // The optional flag is read, not skipped.
  auto flagged = detail::quick_manifest(manifest_with(R"({"path":"a","size":1,"sha256":"c","exec":true},)" + kFile));
  ASSERT_TRUE(flagged);
  ASSERT_EQ(flagged->files.size(), 2u);
  EXPECT_TRUE(flagged->files[0].exec);
  EXPECT_FALSE(flagged->files[1].exec);
}

TEST(QuickRecords, IndexesReadQuicklyAgreeWithTheStrictReader) {
  // One index entry with all three known fields, mtime among them. The usual case reuses it under
  // two paths.
  const std::string entry = R"({"size":4096,"sha256":")" + kDigest + R"(","mtime":1700000000123456789})";
  const Case cases[] = {
      {"usual", R"({"version":"1","channel":"live","files":{"a":)" + entry + R"(,"b/c":)" + entry + "}}",
       Quick::answers},
      {"fields absent", R"({"files":{"a":{}}})", Quick::answers},
      {"empty object", "{}", Quick::answers},
      {"unknown members", R"({"v":1,"v":[2],"files":{"a":{"size":1,"x":null,"x":{}}},"version":"9"})",
       Quick::answers},
      {"escaped path", R"({"files":{"data\\x \"q\".pak":{"size":0}}})", Quick::answers},

      {"path twice", R"({"files":{"a":{"size":1},"a":{"size":2}}})", Quick::declines},
      {"version twice", R"({"version":"1","version":"2"})", Quick::declines},
      {"entry field twice", R"({"files":{"a":{"size":1,"size":1}}})", Quick::declines},
      {"\\u escape in a path", R"({"files":{"\u0061":{"size":1}}})", Quick::declines},
      {"negative mtime", R"({"files":{"a":{"mtime":-1}}})", Quick::declines},
      {"float mtime", R"({"files":{"a":{"mtime":5.0}}})", Quick::declines},
      {"files not a map", R"({"files":[]})", Quick::declines},
      {"array form", R"(["1","c",{"a":[3,"h"]}])", Quick::declines},
      {"null channel", R"({"channel":null})", Quick::declines},
      {"broken", R"({"files":{"a":{"size":1}})", Quick::declines},
  };
  for (const auto& c : cases) {
    const auto strict = strict_index(c.text);
    expect_agreement(c, detail::quick_index(c.text), strict);
    // The public reader gives the strict answer either way.
    const auto read = index_from_json(c.text);
    ASSERT_EQ(static_cast<bool>(read), static_cast<bool>(strict)) << c.name;
    if (read) {
      EXPECT_EQ(*read, *strict) << c.name;
    }
  }
}

}  // namespace
}  // namespace mv
