/*
 * Checks the mv::json reader and writer and the typed record readers built on them. Parse cases go
 * through json::parse and come back either as a compact dump or as the reader's own error text, so
 * one table compares values and messages alike. Duplicate keys are checked two ways: as a blanket
 * option, and through a callback that is given the path of the object holding the repeat. A seeded
 * mutation loop feeds damaged documents to every reader and requires each parsed value to survive
 * a write and re-read. The writer tests pin double formatting, string escaping, both layouts and
 * the wording of typed-read errors.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>

#include "mv/core/index.h"
#include "mv/base/json.h"
#include "mv/core/manifest.h"
#include "mv/core/settings.h"

namespace mv {
namespace {

// One table row: text is parsed with reject_duplicate_keys taken from reject_duplicates, which
// defaults to false, so a repeated key normally keeps its later value.
struct ParseCase {
  const char* name;
  std::string text;
  // Compact form of the parsed value, or the full error text.
  std::string expected;
  bool reject_duplicates = false;
};

// Texts in, values or reader messages out. The messages carry the line and
// column of the offending byte (column 0 = just after a line break).
TEST(JsonParse, TextsToValuesOrMessages) {
  // 128 brackets is the deepest nesting accepted. With 129, the reader fails at column 129, the
  // first bracket past the limit.
  const std::string deep128 = std::string(128, '[') + std::string(128, ']');
  const std::string deep129 = std::string(129, '[') + std::string(129, ']');
  // 18446744073709551615 is the largest u64 and stays an integer; one more no longer fits and
  // becomes a double, dumped as 1.8446744073709552e+19. Columns count bytes: in "[1,]" the
  // trailing comma is reported at column 4, the bracket that follows it.
  const ParseCase cases[] = {
      {"members come out in key order", R"({"b":1,"a":[true,null,"x"],"c":{}})",
       R"({"a":[true,null,"x"],"b":1,"c":{}})"},
      {"json whitespace around the value", " \t\r\n[1] \n", "[1]"},
      {"numbers keep their kind", "[0,-7,1.0,1E2,0.5,18446744073709551615,18446744073709551616]",
       "[0,-7,1.0,100.0,0.5,18446744073709551615,1.8446744073709552e+19]"},
      {"escapes decode to utf-8", R"(["\u00e9\ud83d\ude00\/\n"])", "[\"\xC3\xA9\xF0\x9F\x98\x80/\\n\"]"},
      {"later duplicate wins when allowed", R"({"a":1,"a":2})", R"({"a":2})"},
      {"nesting of 128 is fine", deep128, deep128},

      {"byte-order mark", "\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"empty text", "", "EOF while parsing a value at line 1 column 0"},
      {"html page", "<!DOCTYPE html>", "expected value at line 1 column 1"},
      {"trailing comma in object", R"({"a":1,})", "trailing comma at line 1 column 8"},
      {"trailing comma in array", "[1,]", "trailing comma at line 1 column 4"},
      {"text after the value", "{} x", "trailing characters at line 1 column 4"},
      {"second document", "{}\n{}", "trailing characters at line 2 column 1"},
      {"literal after the value", "{} true", "trailing characters at line 1 column 4"},
      {"NUL after the value", std::string("{}\0", 3), "trailing characters at line 1 column 3"},
      {"NUL inside a string", std::string("[\"a\0\"]", 6),
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 4"},
      {"missing colon", R"({"a" 1})", "expected `:` at line 1 column 6"},
      {"missing comma in object", R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {"missing comma in array", "[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"key not a string", "{1:2}", "key must be a string at line 1 column 2"},
      {"cut inside an object", "{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"cut after a colon", "{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"cut inside an array", "[1,2\n", "EOF while parsing a list at line 2 column 0"},
      {"cut inside a string", "\"abc", "EOF while parsing a string at line 1 column 4"},
      {"raw control character", "\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"unknown escape", R"("\q")", "invalid escape at line 1 column 3"},
      {"lone surrogate", R"("\ud800")", "lone leading surrogate in hex escape at line 1 column 8"},
      {"invalid utf-8", "\"\xFF\"", "invalid unicode code point at line 1 column 2"},
      {"bad number", "-", "invalid number at line 1 column 1"},
      {"number too large", "1e400", "number out of range at line 1 column 5"},
      {"cut literal", "nul", "EOF while parsing a value at line 1 column 3"},
      {"bad literal", "[nul]", "expected ident at line 1 column 5"},
      {"string after the value", "{} \"x\\\"\"", "trailing characters at line 1 column 4"},
      {"number in place of a key", "{\"a\":1,2.5e3:1}", "key must be a string at line 1 column 8"},
      {"single quotes", "'a'", "expected value at line 1 column 1"},
      {"nesting of 129", deep129, "recursion limit exceeded at line 1 column 129"},
      {"duplicate key refused", R"({"a":{"b":1,"b":2}})", "duplicate key `b`", true},
  };
  for (const auto& c : cases) {
    json::ParseOptions options;
    options.reject_duplicate_keys = c.reject_duplicates;
    auto r = json::parse(c.text, options);
    // A failed parse yields its error string, so values and messages are compared through the same
    // expected field.
    std::string got = r ? json::dump_compact(*r) : r.error();
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

TEST(JsonParse, DuplicateFieldsAreRefusedOnlyWhereTheReaderSays) {
  json::ParseOptions options;
  std::vector<json::Path> asked;
  // The callback is asked only about keys that repeat within one object, and it gets the path from
  // the root to that object. Returning true turns the repeat into an error. Here only `size` is
  // refused, so both repeats of `name` are asked about and allowed.
  options.duplicate_is_error = [&](const json::Path& path, std::string_view key) {
    asked.push_back(path);
    return key == "size";
  };
  EXPECT_TRUE(json::parse(R"({"x":[{},{"name":1,"name":2}],"[1]":{"x":{"name":1,"name":2}}})", options));
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0], (json::Path{json::PathStep::member("x"), json::PathStep::element(1)}));
  // The second repeat sits under a key spelt `[1]`, which is recorded as a member step and not as
  // element 1.
  EXPECT_EQ(asked[1], (json::Path{json::PathStep::member("[1]"), json::PathStep::member("x")}));
  // What the readers ask of a step: a member never answers as an element,
  // nor an element as a member, even for the empty key and position 0.
  using json::PathStep;
  EXPECT_TRUE(PathStep::member("files").is_member("files"));
  EXPECT_TRUE(PathStep::element(5).is_element(5));
  EXPECT_FALSE(PathStep::element(0).is_member(""));
  EXPECT_FALSE(PathStep::element(5).is_member("5"));
  EXPECT_FALSE(PathStep::member("").is_element(0));
  EXPECT_FALSE(PathStep::member("5").is_element(5));
  EXPECT_FALSE(PathStep::element(4).is_element(5));

  // A refused repeat ends the parse. Its message names the key with "field", not "key", and
  // carries no line or column.
  auto r = json::parse(R"({"files":{"a":{"size":1,"size":2}}})", options);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "duplicate field `size`");
}

// The typed readers refuse a field given twice inside the array form of a
// record, and nowhere else: a member whose key is spelt like an array
// position is an unknown member, skipped like any other. (The "\u0020"
// keeps the quick reader out, so the strict one answers.)
TEST(JsonParse, KeysSpeltLikeArrayPositionsAreOnlyUnknownMembers) {
  // Reduces any reader result to "ok" or its error text.
  auto outcome = [](const auto& r) { return r ? std::string("ok") : r.error(); };
  struct Case {
    const char* name;
    std::function<std::string(const std::string&)> read;
    std::string text;
    std::string expected;  // "ok" or the error
  };
  auto manifest = [&](const std::string& t) { return outcome(manifest_from_json(t)); };
  auto index = [&](const std::string& t) { return outcome(index_from_json(t)); };
  auto settings = [&](const std::string& t) { return outcome(settings_from_json(t)); };
  // In each object-form case the repeated field sits under a key spelt like a position, and the
  // reader skips it. In each array-form case the same repeat sits at a real record position and is
  // refused.
  const Case cases[] = {
      {"manifest, key [5]", manifest,
       R"({"[5]":[{"path":"","path":""}],"version":"","blobs":"","files":[],"n":"\u0020"})", "ok"},
      {"manifest, array form", manifest, R"(["1","",[],"/b",[],[{"path":"a","path":"b","size":1,"sha256":"c"}]])",
       "bad manifest: duplicate field `path`"},
      {"index, key [2]", index, R"({"[2]":{"":{"size":1,"size":2}},"n":"\u0020"})", "ok"},
      {"index, array form", index, R"(["1","c",{"a":{"size":1,"size":2}}])", "duplicate field `size`"},
      {"settings, key [9]", settings, R"({"[9]":{"g":{"path":"a","path":"b"}}})", "ok"},
      {"settings, array form", settings,
       R"(["/g",0,true,true,"keep",false,false,[],{},{"g":{"path":"a","path":"b"}}])", "duplicate field `path`"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.text), c.expected) << c.name;
}

TEST(JsonParse, VeryDeepInputIsRefusedWithoutExhaustingTheStack) {
  // A megabyte of open brackets fails at the same column as 129 brackets do, so the depth limit
  // decides the outcome, not the length of the text.
  std::string deep(1 << 20, '[');
  auto r = json::parse(deep);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "recursion limit exceeded at line 1 column 129");
}

// Damaged documents of every kind: each reader gives a value or a message,
// never a crash (the sanitizer build checks memory), and whatever parses
// writes back to text that parses to the same value.
TEST(JsonParse, DamagedDocumentsNeverBreakTheReaders) {
  // The seeds give settings-, manifest- and index-shaped objects plus an array with a value of
  // each JSON kind, so the edits reach every reader.
  const std::string seeds[] = {
      R"({"install_root":"/g","limit_mbps":1.5e-7,"games":{"g":{"exe_args":["-x"],"size":3}},"channels":{"g":"b"}})",
      R"({"version":"1","exe":"a\\b","blobs":"/b","keep":[""],"files":[{"path":"a","size":1,"sha256":"ab"}]})",
      R"({"version":"1","channel":"c","files":{"a\u00e9":{"size":1,"sha256":"x","mtime":2}}})",
      R"([[],{},"\ud83d\ude00",-0,1e308,true,false,null,"\"\\\/\b\f\n\r\t"])",
  };
  // The bytes picked for edits steer the parser: structural marks, number and literal letters,
  // control bytes, DEL, a multi-byte sequence, the byte-order-mark bytes and a newline. sizeof - 1
  // leaves out the array's terminating NUL, while the explicit \x00 can still be picked.
  const char alphabet[] = "{}[]\",:\\ -+.0123456789eEtrufalsn\x00\x01\x7f\xc3\xa9\xef\xbb\xbf\n";
  // A fixed seed replays the same damaged texts on every run, so any failure reproduces.
  std::mt19937 rng(12345);
  for (const auto& seed : seeds) {
    for (int round = 0; round < 1500; ++round) {
      std::string text = seed;
      const int edits = 1 + static_cast<int>(rng() % 4);
      // The empty check protects the modulo below; a truncation to length 0 ends the edits early.
      for (int e = 0; e < edits && !text.empty(); ++e) {
        const std::size_t at = rng() % text.size();
        const char c = alphabet[rng() % (sizeof alphabet - 1)];
        switch (rng() % 4) {
          case 0: text[at] = c; break;
          case 1: text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), c); break;
          case 2: text.erase(at, 1); break;
          default: text.resize(at); break;
        }
      }
      auto value = json::parse(text);
      if (value) {
        // A parsed value must dump to text that parses back to the same compact dump, and its
        // pretty dump must parse too.
        auto again = json::parse(json::dump_compact(*value));
        ASSERT_TRUE(again) << text;
        EXPECT_EQ(json::dump_compact(*again), json::dump_compact(*value)) << text;
        EXPECT_TRUE(json::parse(json::dump_pretty(*value))) << text;
      } else {
        EXPECT_FALSE(value.error().empty()) << text;
      }
      auto settings = settings_from_json(text);
      if (!settings) {
        EXPECT_FALSE(settings.error().empty());
      }
      auto manifest = manifest_from_json(text);
      if (manifest) {
        (void)validate_manifest(*manifest);
      } else {
        EXPECT_EQ(manifest.error().rfind("bad manifest: ", 0), 0u) << manifest.error();
      }
      auto index = index_from_json(text);
      if (index) {
        // An index that reads must write, through index_to_text, to text that reads back to an
        // equal index.
        EXPECT_EQ(*index_from_json(index_to_text(*index)), *index) << text;
      }
    }
  }
}

TEST(JsonWrite, DoublesInShortestForm) {
  // The cases pin the switch points. 1e-5 is still written plainly while 9.99e-6 takes an
  // exponent, and 9999999999999998.0 is plain while 1e16 takes one. Integral values keep a
  // trailing .0, -0.0 keeps its sign, and NaN and both infinities become null.
  const std::pair<double, const char*> cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {5.0, "5.0"},
      {0.5, "0.5"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {123456.789, "123456.789"},
      {1e-5, "0.00001"},
      {9.99e-6, "9.99e-6"},
      {1.5e-7, "1.5e-7"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e+16"},
      {1e300, "1e+300"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (auto [v, text] : cases) {
    std::string out;
    json::write_double(out, v);
    EXPECT_EQ(out, text) << v;
    // Only finite values are read back, since "null" is not a double; each must come back equal.
    if (std::isfinite(v)) {
      auto back = json::parse(out);
      ASSERT_TRUE(back) << out;
      EXPECT_EQ(back->get<double>(), v) << out;
    }
  }
}

TEST(JsonWrite, StringsEscapeOnlyWhatJsonNeeds) {
  std::string out;
  json::write_string(out, std::string("q\"b\\/\b\t\n\f\r\x01\x1f\x7f \xC3\xA9", 16));
  EXPECT_EQ(out, "\"q\\\"b\\\\/\\b\\t\\n\\f\\r\\u0001\\u001f\x7f \xC3\xA9\"");
}

TEST(JsonWrite, PrettyAndCompactLayouts) {
  // Both layouts sort members by key. The pretty layout indents two spaces, writes ": " after keys
  // and keeps empty containers as [] and {}.
  auto v = json::parse(R"({"b":{},"a":[],"c":[1,{"d":null,"e":"x"}],"f":2.0})");
  ASSERT_TRUE(v);
  EXPECT_EQ(json::dump_compact(*v), R"({"a":[],"b":{},"c":[1,{"d":null,"e":"x"}],"f":2.0})");
  EXPECT_EQ(json::dump_pretty(*v),
            "{\n"
            "  \"a\": [],\n"
            "  \"b\": {},\n"
            "  \"c\": [\n"
            "    1,\n"
            "    {\n"
            "      \"d\": null,\n"
            "      \"e\": \"x\"\n"
            "    }\n"
            "  ],\n"
            "  \"f\": 2.0\n"
            "}");
  EXPECT_EQ(json::dump_pretty(Json(7)), "7");
}

// Each message names the kind found, with its value for scalars, and the kind wanted. A negative
// integer read as unsigned is an invalid value rather than an invalid type, while a float is
// refused by type even when it is integral.
TEST(JsonRead, TypedReadsNameWhatWasFoundAndWanted) {
  const std::pair<Json, const char*> as_string[] = {
      {Json(nullptr), "invalid type: null, expected a string"},
      {Json(true), "invalid type: boolean `true`, expected a string"},
      {Json(-1), "invalid type: integer `-1`, expected a string"},
      {Json(1.5), "invalid type: floating point `1.5`, expected a string"},
      {Json::array(), "invalid type: sequence, expected a string"},
      {Json::object(), "invalid type: map, expected a string"},
  };
  for (const auto& [v, text] : as_string) EXPECT_EQ(json::read_string(v).error(), text);

  EXPECT_EQ(json::read_bool(Json("x")).error(), "invalid type: string \"x\", expected a boolean");
  EXPECT_EQ(json::read_u64(Json(-1)).error(), "invalid value: integer `-1`, expected an unsigned integer");
  EXPECT_EQ(json::read_u64(Json(1.0)).error(), "invalid type: floating point `1.0`, expected an unsigned integer");
  EXPECT_EQ(*json::read_u64(Json(std::uint64_t{18446744073709551615u})), 18446744073709551615u);
  EXPECT_EQ(*json::read_f64(Json(10)), 10.0);
  // A list read reports its first wrong element with the element's own message, and a non-array as
  // not a list.
  EXPECT_EQ(json::read_string_list(Json{"a", 1}).error(), "invalid type: integer `1`, expected a string");
  EXPECT_EQ(json::read_string_list(Json("a")).error(), "invalid type: string \"a\", expected a list");
}

}  // namespace
}  // namespace mv
