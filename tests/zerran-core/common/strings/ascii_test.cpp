#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "zerran-core/common/strings/ascii.h"

namespace zerran::common::strings {
namespace {

TEST(TrimSpace, TakesAsciiWhiteSpaceOffBothEnds) {
  struct Case {
    std::string_view in, want;
  };
  for (const Case& c : {Case{"", ""}, Case{" \t\r\n\v\f", ""}, Case{"  host ", "host"}, Case{"a b", "a b"},
                        Case{"\tkeep-alive\r\n", "keep-alive"}, Case{"\xA0x\xA0", "\xA0x\xA0"}}) {
    EXPECT_EQ(TrimSpace(c.in), c.want) << '"' << c.in << '"';
  }
}

TEST(EqualFold, FoldsAsciiLettersOnly) {
  EXPECT_TRUE(EqualFold("CONNECT", "connect"));
  EXPECT_TRUE(EqualFold("Keep-Alive", "kEEP-aLIVE"));
  EXPECT_TRUE(EqualFold("", ""));
  EXPECT_FALSE(EqualFold("connect", "connec"));
  EXPECT_FALSE(EqualFold("[", "{"));  // 0x5B and 0x7B differ by the case bit but are not letters
  EXPECT_FALSE(EqualFold("\xC3\x89", "\xC3\xA9"));  // É and é stay apart: names are ASCII
}

TEST(ToLowerUpper, ChangeAsciiLettersAndLeaveTheRest) {
  EXPECT_EQ(ToLower("GeoSite:CN-1_\xC3\x89"), "geosite:cn-1_\xC3\x89");
  EXPECT_EQ(ToUpper("geoip:private@\xC3\xA9"), "GEOIP:PRIVATE@\xC3\xA9");
}

}  // namespace
}  // namespace zerran::common::strings
