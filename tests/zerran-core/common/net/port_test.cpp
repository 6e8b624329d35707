/*
 * Checks the reading of a port from text and the lookup of a port in a list of ranges. Parsing
 * accepts plain decimal digits up to 65535, and a failure quotes the text it was given.
 */
#include "zerran-core/common/net/port.h"

#include <gtest/gtest.h>

namespace zerran::common::net {
namespace {

// Leading zeros are harmless and don't mean octal: "065535" is 65535. The next number, 65536, must
// be refused, because cut to 16 bits it would turn into port 0.
TEST(PortFromString, Table) {
  const std::pair<const char*, Port> ok[] = {{"0", 0}, {"80", 80}, {"065535", 65535}};
  for (const auto& [text, want] : ok) {
    SCOPED_TRACE(text);
    const auto p = PortFromString(text);
    ASSERT_TRUE(p.has_value()) << p.error().Text();
    EXPECT_EQ(*p, want);
  }
  // The text is quoted untrimmed, so " 80" leaves two spaces after the colon.
  const std::pair<const char*, const char*> bad[] = {
      {"65536", "invalid port range: 65536"},
      {"4294967295", "invalid port range: 4294967295"},
      {"4294967296", "invalid port range: 4294967296"},  // beyond 32 bits: not a number at all
      {"", "invalid port range: "},
      {"+80", "invalid port range: +80"},
      {" 80", "invalid port range:  80"},
      {"80 ", "invalid port range: 80 "},
      {"0x50", "invalid port range: 0x50"},
      {"http", "invalid port range: http"},
  };
  for (const auto& [text, message] : bad) {
    SCOPED_TRACE(text);
    const auto p = PortFromString(text);
    ASSERT_FALSE(p.has_value());
    // Message() leaves out the package path, which Path() holds.
    EXPECT_EQ(p.error().Message(), message);
    EXPECT_EQ(p.error().Path(), "common/net");
  }
}

TEST(MemoryPortList, Contains) {
  // Both ends of a range belong to it: {1000, 2000} holds 2000 but not 2001, and {80, 80} is a
  // single port.
  const MemoryPortList list{{{80, 80}, {1000, 2000}}};
  const std::pair<Port, bool> cases[] = {
      {80, true}, {81, false}, {79, false}, {1000, true}, {1500, true}, {2000, true}, {2001, false}, {0, false},
  };
  for (const auto& [port, want] : cases) EXPECT_EQ(list.Contains(port), want) << port;

  // An empty list matches nothing; it does not mean "no restriction".
  const MemoryPortList empty;
  for (Port p : {Port{0}, Port{80}, Port{65535}}) EXPECT_FALSE(empty.Contains(p)) << p;

  // A reversed range holds nothing.
  EXPECT_FALSE((MemoryPortRange{2000, 1000}).Contains(1500));
  EXPECT_TRUE((MemoryPortRange{0, 65535}).Contains(65535));
}

}  // namespace
}  // namespace zerran::common::net
