// The launcher carried inside the setup program is the built launcher,
// byte for byte, with the size and digest measured at build time.
#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "mv/platform/fs.h"
#include "payload.h"

namespace {
std::string sha256_hex(const unsigned char* data, std::size_t size) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data, size, md, &len, EVP_sha256(), nullptr);
  std::string hex;
  char buf[3];
  for (unsigned i = 0; i < len; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", md[i]);
    hex += buf;
  }
  return hex;
}
}  // namespace

TEST(Payload, IsTheBuiltLauncher) {
  const auto image = mv::setup::launcher_image();
  // Tens of MiB under the sanitizers: read in one go and compared in place
  // (a busy machine makes every extra pass over it count).
  std::string launcher;
  ASSERT_FALSE(mv::platform::read_file(MV_LAUNCHER_FILE, launcher));
  ASSERT_FALSE(launcher.empty());
  ASSERT_EQ(image.size, launcher.size());
  EXPECT_TRUE(std::memcmp(image.data, launcher.data(), image.size) == 0);
  EXPECT_EQ(mv::setup::launcher_image_build_size(), launcher.size());
  EXPECT_EQ(sha256_hex(image.data, image.size), mv::setup::launcher_image_build_sha256());
  EXPECT_GT(mv::setup::launcher_icon().size, 0u);
}
