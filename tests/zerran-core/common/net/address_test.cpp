/*
 * Pins down how text and raw bytes become an Address, and how the result prints, compares and
 * fails. Text that isn't an IP literal becomes a domain instead of an error, while for raw bytes
 * the length picks the family. Both routes reduce IPv4-mapped IPv6 to plain IPv4, so the same host
 * compares equal whichever way it came in. The last tests cover the well-known constants and the
 * accessors that end the process when called on the wrong family.
 */
#include "zerran-core/common/net/address.h"

#include <gtest/gtest.h>

#include "support/capture_log.h"

namespace zerran::common::net {
namespace {

struct AddressCase {
  std::string text;
  AddressFamily family;
  std::string string;  // Address::String of the result
};

// White space and brackets are stripped before the text is judged, inside the brackets too: "[ ::1
// ]" gives ::1. The literal check is strict, so a leading zero, three parts, a part above 255 or a
// zone makes the text a domain. A domain keeps its case and trailing dot.
TEST(ParseAddress, Table) {
  const AddressCase cases[] = {
      {"[::1]", AddressFamilyIPv6, "[::1]"},
      {"::1", AddressFamilyIPv6, "[::1]"},
      {"[ ::1 ]", AddressFamilyIPv6, "[::1]"},
      {" example.com ", AddressFamilyDomain, "example.com"},
      {"\t10.0.0.1\n", AddressFamilyIPv4, "10.0.0.1"},
      {"1.2.3.4", AddressFamilyIPv4, "1.2.3.4"},
      {"::ffff:1.2.3.4", AddressFamilyIPv4, "1.2.3.4"},
      {"[::ffff:1.2.3.4]", AddressFamilyIPv4, "1.2.3.4"},
      {"ExAmple.COM", AddressFamilyDomain, "ExAmple.COM"},
      {"example.com.", AddressFamilyDomain, "example.com."},
      {"fe80::1%eth0", AddressFamilyDomain, "fe80::1%eth0"},
      {"[fe80::1%eth0]", AddressFamilyDomain, "fe80::1%eth0"},
      {"2001:DB8:0:0:0:0:0:1", AddressFamilyIPv6, "[2001:db8::1]"},
      {"01.2.3.4", AddressFamilyDomain, "01.2.3.4"},
      {"1.2.3", AddressFamilyDomain, "1.2.3"},
      {"1.2.3.256", AddressFamilyDomain, "1.2.3.256"},
      // Interior white space is part of the name.
      {"a b", AddressFamilyDomain, "a b"},
      {"", AddressFamilyDomain, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("text: \"" + c.text + "\"");
    const Address a = ParseAddress(c.text);
    EXPECT_EQ(a.Family(), c.family);
    EXPECT_EQ(a.String(), c.string);
    // Domain() is fatal on an IP address, so it may be called for domain rows only.
    if (c.family.IsDomain()) {
      EXPECT_EQ(a.Domain(), c.string);
    }
  }
}

// The text is rebuilt from the parsed bytes, so the input's spelling is lost: 00ab:CDEF prints as
// ab:cdef. "::102:304" ends in the bytes 1, 2, 3, 4 but lacks the ff:ff marker before them, so it
// stays IPv6.
TEST(Address, IPv6TextIsTheStandardForm) {
  const std::pair<const char*, const char*> cases[] = {
      {"2001:db8:0:0:1:0:0:1", "[2001:db8::1:0:0:1]"},  // first of two equal runs
      {"2001:0:0:1:0:0:0:1", "[2001:0:0:1::1]"},        // the longest run
      {"2001:db8:0:1:1:1:1:1", "[2001:db8:0:1:1:1:1:1]"},  // a single zero group stays
      {"::102:304", "[::102:304]"},                       // no dotted tail
      {"1::", "[1::]"},
      {"0:1:0:0:0:0:0:0", "[0:1::]"},
      {"::", "[::]"},
      {"fe80::00ab:CDEF", "[fe80::ab:cdef]"},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ParseAddress(text).String(), want);
  }
}

TEST(IPAddress, LengthDecidesTheKind) {
  const std::uint8_t v4[] = {192, 168, 0, 1};
  const std::uint8_t mapped[] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 168, 0, 1};
  const std::uint8_t v6[] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

  const Address a4 = IPAddress(v4);
  EXPECT_EQ(a4.Family(), AddressFamilyIPv4);
  EXPECT_EQ(a4.IP(), IP(std::begin(v4), std::end(v4)));

  const Address from_mapped = IPAddress(mapped);
  EXPECT_EQ(from_mapped, a4);
  // The mapped prefix is really dropped, not just hidden in the printed text.
  EXPECT_EQ(from_mapped.IP().size(), 4u);

  const Address a6 = IPAddress(v6);
  EXPECT_EQ(a6.Family(), AddressFamilyIPv6);
  EXPECT_EQ(a6.IP(), IP(std::begin(v6), std::end(v6)));
  EXPECT_EQ(a6.String(), "[2001:db8::1]");
}

// Five bytes are neither 4 nor 16. The caller gets no error value, just a log line with the bytes
// in hex and an absent Address, which is neither IP nor domain.
TEST(IPAddress, OtherLengthIsLoggedAndAbsent) {
  testing::CaptureLog log;
  const std::uint8_t five[] = {1, 2, 3, 4, 5};
  const Address a = IPAddress(five);
  EXPECT_TRUE(a.Absent());
  EXPECT_FALSE(a.Family().IsIP());
  EXPECT_FALSE(a.Family().IsDomain());
  EXPECT_EQ(a.String(), "");
  EXPECT_TRUE(log.Contains("[Error] common/net: invalid IP format: ?0102030405"));
}

TEST(Address, ComparesByContent) {
  // The second name is built at run time, so equality can't come from shared storage.
  EXPECT_EQ(DomainAddress("example.com"), DomainAddress(std::string("example") + ".com"));
  EXPECT_NE(DomainAddress("example.com"), DomainAddress("Example.com"));
  // DomainAddress doesn't parse its argument: the same text in another family is a different
  // address.
  EXPECT_NE(DomainAddress("1.2.3.4"), ParseAddress("1.2.3.4"));
  EXPECT_EQ(ParseAddress("127.0.0.1"), LocalHostIP);
  EXPECT_NE(LocalHostIP, LocalHostIPv6);
  EXPECT_NE(AnyIP, AnyIPv6);
  EXPECT_EQ(Address(), Address());
  EXPECT_NE(Address(), AnyIP);
}

TEST(Address, WellKnown) {
  const std::pair<const Address*, const char*> cases[] = {
      {&LocalHostIP, "127.0.0.1"}, {&AnyIP, "0.0.0.0"}, {&LocalHostDomain, "localhost"},
      {&LocalHostIPv6, "[::1]"},   {&AnyIPv6, "[::]"},
  };
  for (const auto& [a, text] : cases) EXPECT_EQ(a->String(), text);
  EXPECT_TRUE(LocalHostDomain.Family().IsDomain());
  EXPECT_TRUE(AnyIPv6.Family().IsIPv6());
}

// EXPECT_DEATH runs each call in a child process and matches its error output as a regular
// expression, hence the escaped parentheses and dots.
TEST(AddressDeathTest, MisuseIsFatal) {
  EXPECT_DEATH((void)LocalHostIP.Domain(), "Calling Domain\\(\\) on an IPv4Address\\.");
  EXPECT_DEATH((void)LocalHostIPv6.Domain(), "Calling Domain\\(\\) on an IPv6Address\\.");
  EXPECT_DEATH((void)LocalHostDomain.IP(), "Calling IP\\(\\) on a DomainAddress\\.");
  EXPECT_DEATH((void)Address().IP(), "absent Address");
}

}  // namespace
}  // namespace zerran::common::net
