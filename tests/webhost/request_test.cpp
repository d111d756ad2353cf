// Checks on bridge requests before any command sees them.
#include <gtest/gtest.h>

#include "bridge.h"

namespace mv::webhost {
namespace {

// Builds a RawRequest that is a JSON object, with each field present or absent as given. args_size
// follows the argument text's length only when there is text, so a case can set the size apart
// from args, as the "too large" case does.
RawRequest object(std::optional<double> id, std::optional<std::string> cmd, std::optional<std::string> args) {
  RawRequest r;
  r.is_object = true;
  r.id = id;
  r.cmd = std::move(cmd);
  if (args) r.args_size = args->size();
  r.args = std::move(args);
  return r;
}

// Every case must fail check_request with exactly the given message and with the id the error
// answer would carry. That id is absent while the id itself is missing or invalid, and is the
// request's id once the id has been read.
TEST(CheckRequest, RejectsWhatIsNotAWellFormedRequest) {
  struct Case {
    const char* name;
    RawRequest raw;
    std::optional<std::uint64_t> answer_id;
    const char* message;
  };
  // Size alone makes this request too large. args is absent, yet args_size is one byte over
  // kMaxRequestBytes, and the expected message is "request too large", not the complaint about
  // args not being text.
  RawRequest huge = object(3, "echo", std::nullopt);
  huge.args_size = kMaxRequestBytes + 1;
  const Case cases[] = {
      {"not an object", RawRequest{}, std::nullopt, "malformed request: not an object"},
      {"no id", object(std::nullopt, "echo", "{}"), std::nullopt, "malformed request: no valid id"},
      {"zero id", object(0, "echo", "{}"), std::nullopt, "malformed request: no valid id"},
      {"fractional id", object(1.5, "echo", "{}"), std::nullopt, "malformed request: no valid id"},
      {"id beyond 2^53", object(1e300, "echo", "{}"), std::nullopt, "malformed request: no valid id"},
      {"no name", object(2, std::nullopt, "{}"), 2, "malformed request: the command name must be a string"},
      {"empty name", object(2, "", "{}"), 2, "malformed request: bad command name"},
      {"long name", object(2, std::string(257, 'a'), "{}"), 2, "malformed request: bad command name"},
      {"too large", huge, 3, "request too large"},
      {"args not text", object(4, "echo", std::nullopt), 4, "malformed request: the arguments must be JSON text"},
      {"args not json", object(5, "echo", "{oops"), 5, "malformed request: the arguments are not JSON"},
      {"trailing text", object(5, "echo", "{} x"), 5, "malformed request: the arguments are not JSON"},
      {"args an array", object(6, "echo", "[1]"), 6, "malformed request: the arguments of echo must be a JSON object"},
      {"args null", object(6, "echo", "null"), 6, "malformed request: the arguments of echo must be a JSON object"},
      {"deep nesting", object(7, "echo", "{\"a\":" + std::string(5000, '[') + std::string(5000, ']') + "}"), 7,
       "malformed request: arguments nested too deeply"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RequestError problem;
    auto r = check_request(c.raw, &problem);
    // ASSERT_FALSE returns from the whole test, so error() is never read from a result that holds
    // a value.
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.message);
    EXPECT_EQ(problem.id, c.answer_id);
  }
}

// 9007199254740991 is 2^53 − 1, the largest whole number a double holds exactly. The args hold
// brackets inside a string value beside a real nested array and object, and must parse to the same
// JSON.
TEST(CheckRequest, AcceptsAWellFormedRequest) {
  // Brackets inside strings do not count as nesting.
  auto r = check_request(object(9007199254740991.0, "install", "{\"folder\":\"[[[[\",\"n\":[1,{\"b\":null}]}"), nullptr);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->id, 9007199254740991u);
  EXPECT_EQ(r->cmd, "install");
  EXPECT_EQ(r->args, Json::parse(R"({"folder":"[[[[","n":[1,{"b":null}]})"));
}

// A value and an error that both carry invalid UTF-8 and U+2028 must each give a script whose
// every byte is below 0x80. The script must start with window.E.settle(7, followed by true for a
// value or false for an error.
TEST(SettleScript, IsPlainAsciiWhateverTheResult) {
  const std::string bad_utf8 = std::string("a\xff\xfe") + "\u2028";
  for (const Expected<Json>& result : {Expected<Json>(Json{{"k", bad_utf8}}), Expected<Json>(err(bad_utf8))}) {
    std::string s = settle_script("E", 7, result);
    for (unsigned char c : s) EXPECT_LT(c, 0x80) << s;
    EXPECT_EQ(s.rfind(result.ok() ? "window.E.settle(7,true," : "window.E.settle(7,false,", 0), 0u) << s;
  }
}

}  // namespace
}  // namespace mv::webhost
