// The classic name server's messages against wire bytes written out by hand: the query with and
// without the client subnet option, and responses with answers, error codes, truncation, and
// damage.
#include <cstdint>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "wire_support.h"
#include "zerran-core/app/dns/message.h"

namespace zerran::app::dns {
namespace {

using ::testing::HasSubstr;
using namespace zerran::app::dns::testing;

TEST(DNSMessage, QueryWire) {
  Bytes want;
  Put16(want, 0x1234);
  Put16(want, 0x0100);  // a standard query, recursion desired
  Put16(want, 1);
  Put16(want, 0);
  Put16(want, 0);
  Put16(want, 0);
  PutName(want, "example.test");
  Put16(want, 28);
  Put16(want, 1);
  auto plain = PackQuery({.id = 0x1234, .domain = "example.test", .type = QueryType::AAAA});
  ASSERT_TRUE(plain) << plain.error().Text();
  EXPECT_EQ(Bytes(plain->begin(), plain->end()), want);
  auto dotted = PackQuery({.id = 0x1234, .domain = "example.test.", .type = QueryType::AAAA});
  ASSERT_TRUE(dotted);
  EXPECT_EQ(*dotted, *plain);

  // With a client IP: one additional OPT record carrying the subnet cut to /24 (3 bytes) or /96.
  struct Case {
    common::net::IP ip;
    Bytes option;  // family, source prefix, scope prefix, address bytes
  };
  const Case cases[] = {
      {{203, 0, 113, 77}, {0, 1, 24, 0, 203, 0, 113}},
      {{0x20, 0x01, 0x0d, 0xb8, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
       {0, 2, 96, 0, 0x20, 0x01, 0x0d, 0xb8, 1, 2, 3, 4, 5, 6, 7, 8}},
  };
  for (const auto& c : cases) {
    auto wire = PackQuery({.id = 7, .domain = "example.test", .type = QueryType::A, .client_ip = c.ip});
    ASSERT_TRUE(wire) << wire.error().Text();
    const Bytes got(wire->begin(), wire->end());
    ASSERT_GT(got.size(), 12u);
    EXPECT_EQ(got[11], 1) << "one additional record";
    Bytes opt;
    opt.push_back(0);   // root owner
    Put16(opt, 41);     // OPT
    Put16(opt, 1350);   // UDP payload size
    opt.push_back(0);   // extended RCODE
    opt.push_back(0);   // version
    Put16(opt, 0x8000); // DNSSEC OK
    Put16(opt, static_cast<std::uint16_t>(4 + c.option.size()));
    Put16(opt, 8);      // client subnet
    Put16(opt, static_cast<std::uint16_t>(c.option.size()));
    opt.insert(opt.end(), c.option.begin(), c.option.end());
    ASSERT_GE(got.size(), opt.size());
    EXPECT_EQ(Bytes(got.end() - static_cast<long>(opt.size()), got.end()), opt);
  }

  EXPECT_FALSE(PackQuery({.id = 1, .domain = "example.test", .client_ip = common::net::IP{1, 2}}));
}

TEST(DNSMessage, Responses) {
  const Bytes v4{192, 0, 2, 1};
  const Bytes v6{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5};
  auto both = ParseResponse(ResponseWire(
      0xbeef, kResponse | kRecursion,
      {{1, 300, v4}, {28, 60, v6}, {5, 100, {3, 'c', 'd', 'n', 0}} /* a CNAME is not an address */}));
  ASSERT_TRUE(both) << both.error().Text();
  EXPECT_EQ(both->id, 0xbeef);
  EXPECT_EQ(both->rcode, 0);
  EXPECT_FALSE(both->truncated);
  ASSERT_EQ(both->answers.size(), 2u);
  EXPECT_EQ(both->answers[0].ip, v4);
  EXPECT_EQ(both->answers[0].ttl, 300u);
  EXPECT_EQ(both->answers[1].ip, v6);
  EXPECT_EQ(both->answers[1].ttl, 60u);

  auto nxdomain = ParseResponse(ResponseWire(9, kResponse | kRecursion | 3, {}));
  ASSERT_TRUE(nxdomain) << nxdomain.error().Text();
  EXPECT_EQ(nxdomain->rcode, 3);
  EXPECT_TRUE(nxdomain->answers.empty());

  auto cut = ParseResponse(ResponseWire(10, kResponse | kRecursion | kTruncated, {}));
  ASSERT_TRUE(cut) << cut.error().Text();
  EXPECT_TRUE(cut->truncated);
}

TEST(DNSMessage, DamagedResponsesFailWithAText) {
  const Bytes good = ResponseWire(1, kResponse, {{1, 300, {192, 0, 2, 1}}});
  Bytes query = good;
  query[2] &= 0x7f;  // the QR bit cleared: a query, not a response
  Bytes wrong_length = good;
  wrong_length[good.size() - 5] = 0x40;  // the address's length says 64 bytes
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"empty", {}},
      {"header cut", Bytes(good.begin(), good.begin() + 7)},
      {"answer cut", Bytes(good.begin(), good.end() - 2)},
      {"record length past the end", wrong_length},
      {"not a response", query},
      {"text", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '!'}},
  };
  for (const auto& [what, wire] : cases) {
    auto got = ParseResponse(wire);
    ASSERT_FALSE(got) << what;
    EXPECT_THAT(got.error().Text(), HasSubstr("malformed DNS response")) << what;
  }
}

}  // namespace
}  // namespace zerran::app::dns
