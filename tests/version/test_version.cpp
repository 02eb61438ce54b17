// The version a program compiles against (TALVOR_VERSION and its parts) and
// the one the loaded shared library reports (talvor_version) are the same
// text, and asking for it leaves the last-error code alone.
#include <stdio.h>

#include <string>

#include <gtest/gtest.h>
#include <talvor/talvor.h>

namespace {

TEST(Header, TextIsMadeOfItsParts) {
  char parts[64];
  snprintf(parts, sizeof parts, "%d.%d.%d", TALVOR_VERSION_MAJOR, TALVOR_VERSION_MINOR, TALVOR_VERSION_PATCH);
  EXPECT_STREQ(parts, TALVOR_VERSION);
}

TEST(Library, ReportsTheHeadersVersion) {
  const char *loaded = talvor_version();
  ASSERT_NE(nullptr, loaded);
  EXPECT_STREQ(TALVOR_VERSION, loaded);
  // A static text: the same storage every time, still intact after a call
  // that allocates and frees.
  talvor_free(talvor_get_value(-1, "name"));
  EXPECT_EQ(loaded, talvor_version());
  EXPECT_STREQ(TALVOR_VERSION, loaded);
}

TEST(Library, LeavesTheLastErrorCode) {
  // Not connected: a close of any handle leaves a code of its own.
  talvor_close(5);
  int code = talvor_error();
  ASSERT_NE(talvor_ok, code);
  talvor_version();
  EXPECT_EQ(code, talvor_error());
}

}  // namespace
