#pragma once
// Country ranges as Debian's tor-geoipdb package ships them: "/usr/share/tor/geoip" with lines
// "first,last,CC" where the addresses are IPv4 numbers ("16777472,16778239,CN"), "geoip6" with
// IPv6 texts ("2001:2::,2001:2:0:ffff:ffff:ffff:ffff:ffff,JP"). "#" starts a comment; "??" marks
// ranges of no known country, which are left out.
#include <set>
#include <string>
#include <vector>

#include "zerran-core/app/router/config.pb.h"
#include "zerran-core/common/errors/errors.h"

namespace zerran::tools::geodata {

namespace router = ::zerran::core::app::router;

// An inclusive range of addresses of one family, as big-endian bytes (4 or 16).
struct AddressRange {
  std::string first;
  std::string last;
};

// The fewest CIDRs that cover exactly [first, last]; fails when the ends differ in family or
// first comes after last.
Result<std::vector<router::CIDR>> RangeToCIDRs(const AddressRange& range);

// One entry per country code found in the files (codes as the files write them, upper case),
// sorted by code; `countries` (lower or upper case) keeps only those codes, all when empty. Touching
// ranges of one country are joined before they become CIDRs, which keeps the lists short.
Result<std::vector<router::GeoIP>> ReadCountryRanges(const std::vector<std::string>& paths,
                                                     const std::set<std::string>& countries);

}  // namespace zerran::tools::geodata
