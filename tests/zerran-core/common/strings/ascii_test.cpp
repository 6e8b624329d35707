/*
 * Checks the ASCII text helpers: trimming, case folding, escaping of control bytes and the host
 * name test. They work on bytes and ignore the locale, so bytes from 0x80 up, such as parts of
 * UTF-8 characters, pass through unchanged or fail to match.
 */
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
  // Only the ends are trimmed, so the space in "a b" stays. 0xA0 is a space in Latin-1 but not in
  // ASCII, and is kept.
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

TEST(EscapeControl, ControlBytesBecomeHexAndTheRestStays) {
  using namespace std::string_literals;
  EXPECT_EQ(EscapeControl("evil\n[Info] forged"), "evil\\x0a[Info] forged");
  // The s suffix keeps the embedded zero byte; as a plain C string the input would end after "a".
  EXPECT_EQ(EscapeControl("a\0b\r\t\x7f\x1f"s), "a\\x00b\\x0d\\x09\\x7f\\x1f");
  EXPECT_EQ(EscapeControl("plain text, \xC3\xA9 and ~"), "plain text, \xC3\xA9 and ~");
}

TEST(IsHostName, LettersDigitsHyphensAndDotsInNonEmptyLabels) {
  using namespace std::string_literals;
  struct Case {
    std::string name;
    bool want;
  };
  // The length limit lies between 253 and 254 characters. A dot at either end or two in a row
  // makes an empty label, which is refused. An IPv4 address passes because digits and dots are
  // allowed.
  const Case cases[] = {
      {"www.example.com", true},
      {"Example-1.ORG", true},
      {"127.0.0.1", true},
      {"localhost", true},
      {std::string(253, 'a'), true},
      {std::string(254, 'a'), false},
      {"", false},
      {"localhost\0.allowed.example"s, false},
      {"evil\nforged.example", false},
      {"a..b", false},
      {".example", false},
      {"example.", false},
      {"under_score.example", false},
      {"[::1]", false},
      {"host:443", false},
  };
  // Some names hold a newline or a zero byte, so they are escaped before they go into the failure
  // message.
  for (const auto& c : cases) EXPECT_EQ(IsHostName(c.name), c.want) << EscapeControl(c.name);
}

}  // namespace
}  // namespace zerran::common::strings
