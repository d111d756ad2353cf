// Gives every test program the build's folders unless the environment
// already names them.
#include <cstdlib>

namespace {
struct TestEnvironment {
  TestEnvironment() {
    setenv("MV_BIN_DIR", MV_TEST_BIN_DIR, 0);
    setenv("MV_SOURCE_DIR", MV_TEST_SOURCE_DIR, 0);
  }
} const test_environment;
}  // namespace
