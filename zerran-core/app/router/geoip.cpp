/*
 * Decides whether a request's IPs fall in configured address lists. Each CIDR becomes a closed
 * range of integers, with IPv4 and IPv6 kept in separate sets. GeoIPMatcher::New adds all ranges
 * and then normalizes both sets, which the binary search in Match depends on. SharedGeoIPMatcher
 * hands out finished, const matchers, and MultiGeoIPMatcher asks them about the IPs of the
 * request.
 */
#include "zerran-core/app/router/geoip.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "zerran-core/app/router/config.pb.h"
#include "zerran-core/app/router/errors.h"
#include "zerran-core/common/net/address.h"

namespace zerran::app::router {
namespace {

namespace pb = ::zerran::core::app::router;

template <typename U>
U FromBytes(std::span<const std::uint8_t> bytes) {
  U v = 0;
  for (const auto b : bytes) v = (v << 8) | b;
  return v;
}

// The closed range a prefix covers; the address bits beyond the prefix are ignored.
template <typename U>
std::pair<U, U> PrefixRange(std::span<const std::uint8_t> ip, std::uint32_t prefix) {
  constexpr std::uint32_t bits = sizeof(U) * 8;
  const U host = prefix == 0 ? ~U{0} : prefix >= bits ? U{0} : (~U{0} >> prefix);
  const U base = FromBytes<U>(ip) & ~host;
  return {base, base | host};
}

std::string EntryText(const pb::CIDR& cidr) {
  const auto& ip = cidr.ip();
  std::string text;
  if (ip.size() == 4 || ip.size() == 16) {
    text = common::net::IPAddress({reinterpret_cast<const std::uint8_t*>(ip.data()), ip.size()}).String();
  } else {
    static constexpr char kHex[] = "0123456789abcdef";
    for (const unsigned char c : ip) {
      text.push_back(kHex[c >> 4]);
      text.push_back(kHex[c & 15]);
    }
  }
  return text + "/" + std::to_string(cidr.prefix());
}

// The flag is part of the key because a matcher has its inversion built in, so one code can need
// two matchers.
struct SharedKey {
  std::string code;
  bool reverse;
  auto operator<=>(const SharedKey&) const = default;
};

}  // namespace

template <typename U>
void RangeSet<U>::Normalize() {
  std::ranges::sort(ranges_);
  std::vector<std::pair<U, U>> merged;
  for (const auto& r : ranges_) {
    // The test for the highest address guards the + 1, which would wrap to 0. [1,5] and [6,9]
    // become [1,9]; [1,5] and [7,9] stay apart.
    if (!merged.empty() && (merged.back().second == ~U{0} || r.first <= merged.back().second + 1)) {
      merged.back().second = std::max(merged.back().second, r.second);
    } else {
      merged.push_back(r);
    }
  }
  ranges_ = std::move(merged);
}

template <typename U>
bool RangeSet<U>::Contains(U value) const {
  // The first range that begins after the value; the one before it is the only candidate.
  auto it = std::ranges::upper_bound(ranges_, value, {}, &std::pair<U, U>::first);
  // With [10,20] and [30,40], the value 25 finds [30,40] and steps back to [10,20], which ends
  // below 25: false. begin() means that no range starts at or below the value.
  return it != ranges_.begin() && value <= std::prev(it)->second;
}

template class RangeSet<std::uint32_t>;
template class RangeSet<UInt128>;

Result<std::shared_ptr<const GeoIPMatcher>> GeoIPMatcher::New(const pb::GeoIP& geoip) {
  auto m = std::make_shared<GeoIPMatcher>();
  m->country_code_ = geoip.country_code();
  m->reverse_match_ = geoip.reverse_match();
  for (const auto& cidr : geoip.cidr()) {
    const std::span<const std::uint8_t> ip(reinterpret_cast<const std::uint8_t*>(cidr.ip().data()), cidr.ip().size());
    if (ip.size() == 4 && cidr.prefix() <= 32) {
      const auto [first, last] = PrefixRange<std::uint32_t>(ip, cidr.prefix());
      m->ipv4_.Add(first, last);
    } else if (ip.size() == 16 && cidr.prefix() <= 128) {
      const auto [first, last] = PrefixRange<UInt128>(ip, cidr.prefix());
      m->ipv6_.Add(first, last);
    } else {
      return unexpected(NewError("invalid IP address ", EntryText(cidr)));
    }
  }
  m->ipv4_.Normalize();
  m->ipv6_.Normalize();
  return m;
}

bool GeoIPMatcher::Match(std::span<const std::uint8_t> ip) const {
  bool found;
  if (ip.size() == 4) {
    found = ipv4_.Contains(FromBytes<std::uint32_t>(ip));
  } else if (ip.size() == 16) {
    found = ipv6_.Contains(FromBytes<UInt128>(ip));
  } else {
    return false;
  }
  // Unequal flags invert the answer, so a reverse matcher with only IPv4 ranges matches every
  // 16-byte IP.
  return found != reverse_match_;
}

Result<std::shared_ptr<const GeoIPMatcher>> SharedGeoIPMatcher(const pb::GeoIP& geoip) {
  if (geoip.country_code().empty()) return GeoIPMatcher::New(geoip);

  // Rules are built before an engine starts, but two engines may be built at once.
  static std::mutex mu;
  // Weak pointers let a list die with its last user; the expired entry stays until a successful
  // build for the same key replaces it.
  static std::map<SharedKey, std::weak_ptr<const GeoIPMatcher>> shared;
  std::lock_guard lock(mu);
  const SharedKey key{geoip.country_code(), geoip.reverse_match()};
  if (auto it = shared.find(key); it != shared.end()) {
    if (auto alive = it->second.lock()) return alive;
  }
  auto made = GeoIPMatcher::New(geoip);
  if (made) shared[key] = *made;
  return made;
}

// A request without IPs gives false, even with reverse matchers.
bool MultiGeoIPMatcher::Apply(const Context& ctx) const {
  const auto ips = on_source_ ? ctx.GetSourceIPs() : ctx.GetTargetIPs();
  return std::ranges::any_of(ips, [this](const common::net::IP& ip) {
    return std::ranges::any_of(matchers_, [&ip](const auto& m) { return m->Match(ip); });
  });
}

}  // namespace zerran::app::router
