/*
 * Decodes small JSON fragments into the config shapes for string lists, addresses, networks and
 * ports, and checks the values or the whole error text. DecodeAs and ExpectFailures carry most of
 * the tests, with the shape as template argument. Where a shape has a Build step, its result is
 * checked too. Port texts can name environment variables, which ScopedEnv sets for the length of
 * one test.
 */
#include "zerran-core/infra/conf/cfgcommon/shapes.h"

#include <cstdlib>

#include <gtest/gtest.h>

namespace zerran::infra::conf::cfgcommon {
namespace {

using common::net::Network;

// Decode fills an output argument, and the type of that argument selects the shape. On failure
// only the error is returned, so a half-filled value never reaches a test.
template <typename T>
Result<T> DecodeAs(std::string_view json) {
  T out{};
  if (auto r = Decode(Json::parse(json), out); !r) return unexpected(std::move(r.error()));
  return out;
}

// Failure texts of one shape: the JSON and the whole error text.
template <typename T>
void ExpectFailures(std::initializer_list<std::pair<std::string_view, std::string_view>> cases) {
  for (const auto& [json, want] : cases) {
    auto got = DecodeAs<T>(json);
    // A failed ASSERT leaves only this helper; the calling test goes on after it.
    ASSERT_FALSE(got) << json;
    EXPECT_EQ(got.error().Text(), want) << json;
  }
}

using Ranges = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
// Flattens the list to plain pairs, which compare with == against the expected tables.
Ranges RangesOf(const PortList& list) {
  Ranges out;
  for (const auto& r : list.ranges) out.emplace_back(r.from, r.to);
  return out;
}

// Environment variables set for one test and removed after it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) { ::setenv(name, value, 1); }
  // Removes the variable and does not restore an earlier value, so the names used must belong to
  // the tests alone.
  ~ScopedEnv() { ::unsetenv(name_); }

 private:
  // Not owned: the text must outlive the object, which holds for the string literals used here.
  const char* name_;
};

TEST(StringList, Forms) {
  const std::pair<std::string_view, std::vector<std::string>> cases[] = {
      {R"("a,b")", {"a", "b"}},
      {R"("a, b,")", {"a", " b", ""}},  // no trimming, and the empty tail is an item
      {R"("")", {""}},
      {R"("one")", {"one"}},
      {R"(["a,b", "c"])", {"a,b", "c"}},  // array items are taken as they are
      {R"([])", {}},
  };
  for (const auto& [json, want] : cases) {
    auto got = DecodeAs<StringList>(json);
    ASSERT_TRUE(got) << json;
    EXPECT_EQ(got->items, want) << json;
  }
  ExpectFailures<StringList>({
      {"1", "infra/conf/cfgcommon: unknown format of a string list: 1"},
      {R"(["a",1])", R"(infra/conf/cfgcommon: unknown format of a string list: ["a",1])"},
      {R"({"a":"b"})", R"(infra/conf/cfgcommon: unknown format of a string list: {"a":"b"})"},
      {"null", "infra/conf/cfgcommon: unknown format of a string list: null"},
  });
}

// IPv6 text always comes out in brackets, whether or not the JSON had them: "::1" becomes "[::1]".
TEST(Address, FormsAndBuild) {
  struct Case {
    std::string_view json;
    common::net::AddressFamily family;
    std::string text;
  };
  const Case cases[] = {
      {R"("1.2.3.4")", common::net::AddressFamilyIPv4, "1.2.3.4"},
      {R"("::1")", common::net::AddressFamilyIPv6, "[::1]"},
      {R"("[2001:db8::1]")", common::net::AddressFamilyIPv6, "[2001:db8::1]"},
      {R"("example.com")", common::net::AddressFamilyDomain, "example.com"},
  };
  for (const auto& c : cases) {
    auto got = DecodeAs<Address>(c.json);
    ASSERT_TRUE(got) << c.json;
    EXPECT_EQ(got->address.Family(), c.family) << c.json;
    EXPECT_EQ(got->address.String(), c.text) << c.json;
  }
  auto v4 = DecodeAs<Address>(R"("10.0.0.1")")->Build();
  // The length is given because the address contains zero bytes; without it the string would end
  // after the first byte, 0x0a.
  EXPECT_EQ(v4.ip(), std::string("\x0a\x00\x00\x01", 4));
  auto domain = DecodeAs<Address>(R"("example.com")")->Build();
  EXPECT_EQ(domain.domain(), "example.com");

  ExpectFailures<Address>({
      {"1", "infra/conf/cfgcommon: invalid address: 1 > infra/conf: cannot read number 1 as a string"},
      {"[]", "infra/conf/cfgcommon: invalid address: [] > infra/conf: cannot read array [] as a string"},
  });
}

TEST(Network, NamesInAnyCase) {
  // A name that is not known decodes to Unknown and is no error; below, a number in place of a
  // string does fail.
  const std::pair<std::string_view, Network> cases[] = {
      {R"("tcp")", Network::TCP},      {R"("TCP")", Network::TCP},   {R"("Udp")", Network::UDP},
      {R"("unix")", Network::UNIX},    {R"("UNIX")", Network::UNIX}, {R"("raw")", Network::Unknown},
      {R"("")", Network::Unknown},     {R"(" tcp")", Network::Unknown},
  };
  for (const auto& [json, want] : cases) {
    // Qualified because the using-declaration above makes plain Network mean the enum, not the
    // JSON shape.
    auto got = DecodeAs<cfgcommon::Network>(json);
    ASSERT_TRUE(got) << json;
    EXPECT_EQ(got->value, want) << json;
  }
  EXPECT_FALSE(DecodeAs<cfgcommon::Network>("2"));
}

TEST(NetworkList, FormsAndBuild) {
  const std::pair<std::string_view, std::vector<Network>> cases[] = {
      {R"("tcp,udp")", {Network::TCP, Network::UDP}},
      {R"(["UNIX", "tcp"])", {Network::UNIX, Network::TCP}},
      {R"("tcp, udp")", {Network::TCP, Network::Unknown}},  // the split does not trim
      {R"([])", {}},
  };
  for (const auto& [json, want] : cases) {
    auto got = DecodeAs<NetworkList>(json);
    ASSERT_TRUE(got) << json;
    EXPECT_EQ(got->items, want) << json;
    EXPECT_EQ(BuildNetworks(*got), want) << json;
  }
  // A missing list means TCP, unlike an empty list, which stays empty in the table above.
  EXPECT_EQ(BuildNetworks(std::nullopt), std::vector<Network>{Network::TCP});
  ExpectFailures<NetworkList>({{"5", "infra/conf/cfgcommon: unknown format of a string list: 5"}});
}

TEST(PortRange, Forms) {
  ScopedEnv port("ZERRAN_TEST_PORT", "8080");
  ScopedEnv range("ZERRAN_TEST_RANGE", "10-20");
  struct Case {
    std::string_view json;
    std::uint32_t from, to;
  };
  const Case cases[] = {
      {"80", 80, 80},
      {"0", 0, 0},
      {"65535", 65535, 65535},
      {R"("80")", 80, 80},
      {R"("1000-2000")", 1000, 2000},
      {R"("7-7")", 7, 7},
      {R"("env:ZERRAN_TEST_PORT")", 8080, 8080},
      {R"("env:ZERRAN_TEST_RANGE")", 10, 20},
  };
  for (const auto& c : cases) {
    auto got = DecodeAs<PortRange>(c.json);
    // The message is evaluated only when the check fails, so error() is not called on a success.
    ASSERT_TRUE(got) << c.json << ": " << got.error().Text();
    EXPECT_EQ(got->from, c.from) << c.json;
    EXPECT_EQ(got->to, c.to) << c.json;
    const auto built = got->Build();
    EXPECT_EQ(built.from(), c.from);
    EXPECT_EQ(built.to(), c.to);
  }
}

TEST(PortRange, Failures) {
  // The large numbers guard against narrowing before the range check: 70000 cut to 16 bits would
  // pass as 4464, and 18446744073709551615 as 65535. A reversed range has its own message with the
  // two ports, while other bad values are echoed as JSON, so strings keep their quotes.
  ExpectFailures<PortRange>({
      {"70000", "infra/conf/cfgcommon: invalid port range: 70000"},
      {"-1", "infra/conf/cfgcommon: invalid port range: -1"},
      {"18446744073709551615", "infra/conf/cfgcommon: invalid port range: 18446744073709551615"},
      {"80.5", "infra/conf/cfgcommon: invalid port range: 80.5"},
      {R"("1000-999")", "infra/conf/cfgcommon: invalid port range 1000 -> 999"},
      {R"("abc")", R"(infra/conf/cfgcommon: invalid port range: "abc")"},
      {R"("70000")", R"(infra/conf/cfgcommon: invalid port range: "70000")"},
      {R"("80-")", R"(infra/conf/cfgcommon: invalid port range: "80-")"},
      {R"("1-2-3")", R"(infra/conf/cfgcommon: invalid port range: "1-2-3")"},
      {R"(" 80")", R"(infra/conf/cfgcommon: invalid port range: " 80")"},
      {R"("env:ZERRAN_TEST_UNSET_PORT")", R"(infra/conf/cfgcommon: invalid port range: "env:ZERRAN_TEST_UNSET_PORT")"},
      {"true", "infra/conf/cfgcommon: invalid port range: true"},
      {"[80]", "infra/conf/cfgcommon: invalid port range: [80]"},
  });
}

TEST(PortList, Forms) {
  // The variable's name contains dashes itself, yet the item has to resolve to 10-20 and not be
  // cut apart at them.
  ScopedEnv range("ZERRAN-TEST-RANGE", "10-20");
  // Items are trimmed and blank ones skipped, unlike in a StringList: "80, ,90-100" gives two
  // ranges.
  const std::pair<std::string_view, Ranges> cases[] = {
      {R"("0-65535")", {{0, 65535}}},
      {"0", {}},
      {"443", {{443, 443}}},
      {R"("80, ,90-100")", {{80, 80}, {90, 100}}},
      {R"(" 443 ,,")", {{443, 443}}},
      {R"("100-90")", {{100, 90}}},  // reversed ranges are taken as written here
      {R"("")", {}},
      {R"("0")", {{0, 0}}},  // only the number 0 means "none"
      {R"("env:ZERRAN-TEST-RANGE")", {{10, 20}}},  // a range item is read as a PortRange string
  };
  for (const auto& [json, want] : cases) {
    auto got = DecodeAs<PortList>(json);
    ASSERT_TRUE(got) << json << ": " << got.error().Text();
    EXPECT_EQ(RangesOf(*got), want) << json;
  }
  auto built = DecodeAs<PortList>(R"("1,5-6")")->Build();
  // Checked with ASSERT because the lines below index the second range.
  ASSERT_EQ(built.range_size(), 2);
  EXPECT_EQ(built.range(1).from(), 5u);
  EXPECT_EQ(built.range(1).to(), 6u);
}

TEST(PortList, Failures) {
  // One bad item fails the whole list, even after a good one as in "80, 70000". The outer message
  // names the item after trimming, and the cause names the part at fault: for "5-x" that is "x".
  // Values that are not strings are echoed without a cause.
  ExpectFailures<PortList>({
      {R"("x")", "infra/conf/cfgcommon: invalid port: x > common/net: invalid port range: x"},
      {R"("80, 70000")", "infra/conf/cfgcommon: invalid port: 70000 > common/net: invalid port range: 70000"},
      {R"("5-x")", "infra/conf/cfgcommon: invalid port range: 5-x > common/net: invalid port range: x"},
      {R"("1-70000")", "infra/conf/cfgcommon: invalid port range: 1-70000 > common/net: invalid port range: 70000"},
      {"true", "infra/conf/cfgcommon: invalid port: true"},
      {"[80]", "infra/conf/cfgcommon: invalid port: [80]"},
      {"null", "infra/conf/cfgcommon: invalid port: null"},
      {"70000", "infra/conf/cfgcommon: invalid port: 70000"},
      {"-5", "infra/conf/cfgcommon: invalid port: -5"},
      {"1.5", "infra/conf/cfgcommon: invalid port: 1.5"},
  });
}

}  // namespace
}  // namespace zerran::infra::conf::cfgcommon
