#pragma once
// IP conditions: a GeoIPMatcher holds one list of ranges (a country list or a rule's own ranges)
// as sorted, non-overlapping address ranges per family; MultiGeoIPMatcher is the condition over
// the request's target or source IPs.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "zerran-core/app/router/condition.h"
#include "zerran-core/common/errors/errors.h"

namespace zerran::core::app::router {
class GeoIP;
}

namespace zerran::app::router {

// Sorted, non-overlapping, non-adjacent closed ranges; a lookup is a binary search.
template <typename U>
class RangeSet {
 public:
  void Add(U first, U last) { ranges_.emplace_back(first, last); }
  // Merges overlapping and adjacent ranges; once, after the last Add.
  void Normalize();
  bool Contains(U value) const;
  const std::vector<std::pair<U, U>>& Ranges() const { return ranges_; }

 private:
  std::vector<std::pair<U, U>> ranges_;
};

using UInt128 = unsigned __int128;

class GeoIPMatcher {
 public:
  // Fails with "invalid IP address " + the entry for an address of neither 4 nor 16 bytes or a
  // prefix longer than the address.
  static Result<std::shared_ptr<const GeoIPMatcher>> New(const core::app::router::GeoIP& geoip);

  // A 4-byte IP is looked up among the IPv4 ranges, a 16-byte IP among the IPv6 ranges, and the
  // answer is inverted for a reverse match; other lengths never match.
  bool Match(std::span<const std::uint8_t> ip) const;
  const std::string& CountryCode() const { return country_code_; }
  bool ReverseMatch() const { return reverse_match_; }

 private:
  std::string country_code_;
  bool reverse_match_ = false;
  RangeSet<std::uint32_t> ipv4_;
  RangeSet<UInt128> ipv6_;
};

// Lists with a country code are built once and shared by every rule that names the same code with
// the same reverse flag, as long as one of them lives; lists without a code always get their own.
Result<std::shared_ptr<const GeoIPMatcher>> SharedGeoIPMatcher(const core::app::router::GeoIP& geoip);

class MultiGeoIPMatcher final : public Condition {
 public:
  MultiGeoIPMatcher(std::vector<std::shared_ptr<const GeoIPMatcher>> matchers, bool on_source)
      : matchers_(std::move(matchers)), on_source_(on_source) {}
  // True when any of the request's IPs (source or target) is matched by any of the matchers.
  bool Apply(const Context& ctx) const override;

 private:
  std::vector<std::shared_ptr<const GeoIPMatcher>> matchers_;
  bool on_source_;
};

}  // namespace zerran::app::router
