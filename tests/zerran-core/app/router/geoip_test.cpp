// IP range sets and the sharing of country lists between rules.
#include <gtest/gtest.h>

#include "router_support.h"
#include "zerran-core/app/router/geoip.h"

namespace zerran::app::router {
namespace {

using namespace testing;

// Add takes ranges with both ends included, and Normalize has to run before Ranges and Contains
// are read. 15 lies inside 10 to 20 and 31 directly follows 30, so three ranges become 10 to 40,
// while the gap from 41 to 49 keeps 50 to 60 apart.
TEST(RangeSet, MergesOverlapsAndNeighbours) {
  RangeSet<std::uint32_t> s;
  s.Add(10, 20);
  s.Add(15, 30);
  s.Add(31, 40);  // adjacent: merged
  s.Add(50, 60);
  // This range ends at the largest 32-bit value, where end + 1 wraps to 0. A neighbour check that
  // relied on that sum would go wrong for the overlapping range added next.
  s.Add(0xfffffff0u, 0xffffffffu);
  s.Add(0xfffffff5u, 0xffffffffu);
  s.Normalize();
  EXPECT_EQ(s.Ranges(), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{
                            {10, 40}, {50, 60}, {0xfffffff0u, 0xffffffffu}}));
  const std::pair<std::uint32_t, bool> probes[] = {{9, false},  {10, true},  {40, true}, {41, false},
                                                   {55, true},  {61, false}, {0, false}, {0xffffffffu, true}};
  for (const auto& [v, want] : probes) EXPECT_EQ(s.Contains(v), want) << v;
}

TEST(GeoIPMatcher, FamiliesAndEdges) {
  auto m = GeoIPMatcher::New(Geo("", {"0.0.0.0/0", "2001:db8::/32", "::1/128"}));
  ASSERT_TRUE(m);
  const std::pair<const char*, bool> probes[] = {
      {"255.255.255.255", true}, {"0.0.0.0", true}, {"2001:db8:ffff::1", true},
      {"2001:db9::", false},     {"::1", true},     {"::2", false}};
  for (const auto& [text, want] : probes) EXPECT_EQ((*m)->Match(net::ParseAddress(text).IP()), want) << text;
  EXPECT_FALSE((*m)->Match(std::vector<std::uint8_t>{1, 2, 3}));
}

TEST(GeoIPMatcher, ReverseNeverMatchesOddLengths) {
  auto m = GeoIPMatcher::New(Geo("", {"10.0.0.0/8"}, true));
  ASSERT_TRUE(m);
  EXPECT_TRUE((*m)->Match(net::ParseAddress("11.0.0.1").IP()));
  EXPECT_FALSE((*m)->Match(net::ParseAddress("10.0.0.1").IP()));
  // Reversal applies only to real addresses. Simply negating "not found" would turn an empty
  // address into a match.
  EXPECT_FALSE((*m)->Match(std::vector<std::uint8_t>{}));
}

TEST(SharedGeoIPMatcher, SameCodeAndFlagIsBuiltOnce) {
  auto first = SharedGeoIPMatcher(Geo("SHARED-TEST", {"10.0.0.0/8"}));
  ASSERT_TRUE(first);
  // The list is not rebuilt: the second request's ranges are not looked at.
  auto again = SharedGeoIPMatcher(Geo("SHARED-TEST", {"20.0.0.0/8"}));
  ASSERT_TRUE(again);
  // The first matcher is still held here, so the same code and flag return the same object, ranges
  // of the first request included.
  EXPECT_EQ(first->get(), again->get());
  EXPECT_FALSE((*again)->Match(net::ParseAddress("20.0.0.1").IP()));

  auto reversed = SharedGeoIPMatcher(Geo("SHARED-TEST", {"10.0.0.0/8"}, true));
  ASSERT_TRUE(reversed);
  // The reverse flag is part of the identity; sharing across it would give one rule the opposite
  // answer.
  EXPECT_NE(first->get(), reversed->get());

  auto plain1 = SharedGeoIPMatcher(Geo("", {"10.0.0.0/8"}));
  auto plain2 = SharedGeoIPMatcher(Geo("", {"10.0.0.0/8"}));
  ASSERT_TRUE(plain1 && plain2);
  // Lists without a code have no identity to share by, so even equal ranges get separate matchers.
  EXPECT_NE(plain1->get(), plain2->get());
}

TEST(SharedGeoIPMatcher, RebuiltOnceNoRuleHoldsIt) {
  { ASSERT_TRUE(SharedGeoIPMatcher(Geo("RELEASED-TEST", {"10.0.0.0/8"}))); }
  auto later = SharedGeoIPMatcher(Geo("RELEASED-TEST", {"20.0.0.0/8"}));
  ASSERT_TRUE(later);
  EXPECT_TRUE((*later)->Match(net::ParseAddress("20.0.0.1").IP()));
}

}  // namespace
}  // namespace zerran::app::router
