// The check that runs before any GUI library is loaded.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "runtime_check.h"

using namespace mv::setup;
using ::testing::HasSubstr;

// Only names that fail to load are returned, in the order given; the GUI list is exactly GTK 3 and
// WebKitGTK 4.1, in that order.
TEST(RuntimeCheck, FindsWhatCannotBeLoaded) {
  EXPECT_THAT(missing_libraries({"libc.so.6", "libmv-no-such-library.so.9"}),
              ::testing::ElementsAre("libmv-no-such-library.so.9"));
  EXPECT_THAT(gui_libraries(), ::testing::ElementsAre("libgtk-3.so.0", "libwebkit2gtk-4.1.so.0"));
}

// Each library is named in words and by its package; with two, WebKitGTK comes first whatever the
// input order, and the wording switches to plural.
TEST(RuntimeCheck, MessageNamesWhatToInstall) {
  const auto webkit = runtime_missing_text({"libwebkit2gtk-4.1.so.0"});
  EXPECT_THAT(webkit, HasSubstr("WebKitGTK 4.1, which is missing"));
  EXPECT_THAT(webkit, HasSubstr("libwebkit2gtk-4.1-0"));
  EXPECT_THAT(webkit, ::testing::Not(HasSubstr("libgtk-3-0")));
  EXPECT_THAT(webkit, HasSubstr("Install it with your package manager"));
  const auto both = runtime_missing_text({"libgtk-3.so.0", "libwebkit2gtk-4.1.so.0"});
  EXPECT_THAT(both, HasSubstr("and GTK 3, which are missing"));
  EXPECT_THAT(both, HasSubstr("libwebkit2gtk-4.1-0 and libgtk-3-0"));
  EXPECT_THAT(both, HasSubstr("Install them with your package manager"));
}
