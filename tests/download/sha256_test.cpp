/*
 * Checks the SHA-256 helpers against fixed digests in three ways: the whole string at once, the
 * same bytes fed in uneven pieces, and a file holding the input twice. The file hasher takes a
 * per-read callback that can cancel it, and the digest comparison ignores letter case but not
 * length or content.
 */
#include <gtest/gtest.h>

#include "mv/core/sha256.h"
#include "test_support.h"

namespace mv {
namespace {

TEST(Sha256, KnownDigestsStreamedOrWhole) {
  const std::string million_a(1'000'000, 'a');
  struct Case {
    std::string input;
    const char* digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {million_a, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  mvtest::TempDir dir;
  for (const auto& c : cases) {
    EXPECT_EQ(sha256_hex(c.input), c.digest);
    // Fed in uneven pieces.
    Sha256 h;
    // 7919 does not divide 1,000,000, so the last piece is shorter: 126 × 7919 = 997,794 leaves
    // 2,206 bytes. Empty input makes no update call at all.
    for (std::size_t at = 0; at < c.input.size(); at += 7919) h.update(std::string_view(c.input).substr(at, 7919));
    EXPECT_EQ(h.hex(), c.digest);
    // From a file (more than one 1 MiB read for the larger input).
    mvtest::write_file(dir.path() / "f", c.input + c.input);
    Sha256 twice;
    twice.update(c.input);
    twice.update(c.input);
    auto file = sha256_file(dir.path() / "f");
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(*file, twice.hex());
  }
}

TEST(Sha256, FileErrorsAndStopping) {
  mvtest::TempDir dir;
  auto missing = sha256_file(dir.path() / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

  mvtest::write_file(dir.path() / "big", std::string(3 << 20, 'x'));
  int reads = 0;
  // The callback returns true on the first read and false on the second, so hashing the 3 MiB file
  // stops after exactly two reads and reports "cancelled".
  auto stopped = sha256_file(dir.path() / "big", [&](std::size_t) { return ++reads < 2; });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "cancelled");
  EXPECT_EQ(reads, 2);
}

TEST(Sha256, DigestComparisonIgnoresLetterCaseOnly) {
  EXPECT_TRUE(digest_equals("abcdef01", "ABCDEF01"));
  EXPECT_FALSE(digest_equals("abcdef01", "abcdef0"));
  EXPECT_FALSE(digest_equals("abcdef01", "abcdef02"));
}

}  // namespace
}  // namespace mv
