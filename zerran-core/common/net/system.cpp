/*
 * Wraps the platform's address functions: literal parsing, host and port splitting, name
 * resolution, local-address checks and prefix masks. The parsing, splitting and mask functions
 * work on their arguments alone, whereas LookupIP asks the system resolver and IsLocalAddress may
 * list the network interfaces. ReachesListener builds on IsLocalAddress and calls it only after
 * the cheaper comparisons have left the question open. Lists allocated by the system are held by
 * owning pointers, so each return path frees them.
 */
#include "zerran-core/common/net/system.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include "zerran-core/common/strings/ascii.h"

namespace zerran::common::net {
namespace {

// Errors of these helpers read like the platform's own: no package path in front.
Error AddrError(std::string_view addr, std::string_view why) {
  std::string text;
  // An empty address gets no prefix, so splitting "" reports just "missing port in address".
  if (!addr.empty()) text = serial::Concat("address ", addr, ": ");
  text += why;
  return Error({}, std::move(text));
}

}  // namespace

IP ParseIP(std::string_view text) {
  // inet_pton wants a terminated string; anything longer than the longest literal is no literal.
  constexpr std::size_t kMaxLiteral = INET6_ADDRSTRLEN;
  if (text.empty() || text.size() >= kMaxLiteral) return {};
  std::array<char, kMaxLiteral> z{};
  std::memcpy(z.data(), text.data(), text.size());

  IP ip(16, 0);
  if (inet_pton(AF_INET, z.data(), ip.data() + 12) == 1) {
    ip[10] = ip[11] = 0xff;
    return ip;
  }
  if (inet_pton(AF_INET6, z.data(), ip.data()) == 1) return ip;
  return {};
}

Result<HostPort> SplitHostPort(std::string_view hostport) {
  constexpr std::string_view kMissingPort = "missing port in address";
  constexpr std::string_view kTooManyColons = "too many colons in address";

  // The port starts after the last colon.
  const std::size_t i = hostport.rfind(':');
  if (i == std::string_view::npos) return unexpected(AddrError(hostport, kMissingPort));

  std::string_view host;
  // For "[::1]:80" the last colon is at 5 and ']' at 4, giving host "::1", j = 1 and k = 5. The
  // bracket searches below thus skip the enclosing pair but still cover the rest of the text, port
  // included.
  std::size_t j = 0, k = 0;  // no '[' before j and no ']' before k may remain
  if (hostport.front() == '[') {
    // The first ']' must sit just before the last ':'.
    const std::size_t end = hostport.find(']');
    if (end == std::string_view::npos) return unexpected(AddrError(hostport, "missing ']' in address"));
    if (end + 1 == hostport.size()) return unexpected(AddrError(hostport, kMissingPort));
    if (end + 1 != i) {
      // "[::1]:80:90" has a colon after the bracket that is not the last one, hence too many
      // colons; "[::1]x:80" has no port directly after the bracket.
      return unexpected(AddrError(hostport, hostport[end + 1] == ':' ? kTooManyColons : kMissingPort));
    }
    host = hostport.substr(1, end - 1);
    j = 1;
    k = end + 1;
  } else {
    host = hostport.substr(0, i);
    // An IPv6 host needs brackets: "::1:80" is refused because "::1" still contains colons.
    if (host.find(':') != std::string_view::npos) return unexpected(AddrError(hostport, kTooManyColons));
  }
  if (hostport.find('[', j) != std::string_view::npos) {
    return unexpected(AddrError(hostport, "unexpected '[' in address"));
  }
  if (hostport.find(']', k) != std::string_view::npos) {
    return unexpected(AddrError(hostport, "unexpected ']' in address"));
  }
  // The port may be empty, as in "host:"; ResolveUDPAddr takes that as port 0.
  return HostPort{std::string(host), std::string(hostport.substr(i + 1))};
}

Result<std::vector<IP>> LookupIP(std::string_view host) {
  const std::string name(host);
  auto fail = [&](std::string_view why) {
    return unexpected(Error({}, serial::Concat("lookup ", name, ": ", why)));
  };
  // A zero byte would end the C string early and make the resolver look up a shorter name.
  if (name.empty() || name.find('\0') != std::string::npos) return fail("no such host");

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;  // one answer per address instead of one per socket type
  addrinfo* res = nullptr;
  const int rc = getaddrinfo(name.c_str(), nullptr, &hints, &res);
  if (rc != 0) {
    if (rc == EAI_NONAME
#ifdef EAI_NODATA
        || rc == EAI_NODATA
#endif
    ) {
      return fail("no such host");
    }
    // For EAI_SYSTEM the real reason is in errno, not in the resolver's own code.
    if (rc == EAI_SYSTEM) return fail(std::strerror(errno));
    return fail(gai_strerror(rc));
  }
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(res, &freeaddrinfo);

  std::vector<IP> ips;
  for (const addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
    IP ip;
    if (ai->ai_family == AF_INET) {
      const auto* sa = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
      const auto* b = reinterpret_cast<const std::uint8_t*>(&sa->sin_addr);
      ip.assign(b, b + 4);
    } else if (ai->ai_family == AF_INET6) {
      const auto* sa = reinterpret_cast<const sockaddr_in6*>(ai->ai_addr);
      const auto* b = reinterpret_cast<const std::uint8_t*>(&sa->sin6_addr);
      ip.assign(b, b + 16);
    } else {
      continue;
    }
    // The linear search drops repeats while keeping the resolver's order, on which
    // ResolveUDPAddr's choice of the first suitable answer depends.
    if (std::find(ips.begin(), ips.end(), ip) == ips.end()) ips.push_back(std::move(ip));
  }
  if (ips.empty()) return fail("no such host");
  return ips;
}

bool IsLocalAddress(const Address& address) {
  if (address.Absent()) return false;
  const auto family = address.Family();
  if (family.IsDomain()) {
    std::string_view name = address.Domain();
    // A fully qualified "localhost." counts as well. Names are only compared, never resolved, so
    // any other name is reported as not local.
    if (name.ends_with('.')) name.remove_suffix(1);
    return strings::EqualFold(name, "localhost") || strings::EqualFold(name, "localhost.localdomain");
  }
  const auto ip = address.IPBytes();
  if (family.IsIPv4() && (ip[0] == 127 || std::ranges::all_of(ip, [](std::uint8_t b) { return b == 0; }))) return true;
  if (family.IsIPv6() && (address == LocalHostIPv6 || address == AnyIPv6)) return true;
  ifaddrs* list = nullptr;
  // If the interfaces cannot be listed, the address counts as not local.
  if (::getifaddrs(&list) != 0) return false;
  const std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owned(list, &::freeifaddrs);
  for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    // An interface without an address has a null pointer here.
    if (i->ifa_addr == nullptr) continue;
    if (i->ifa_addr->sa_family == AF_INET && family.IsIPv4()) {
      const auto* a = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
      if (std::memcmp(&a->sin_addr, ip.data(), 4) == 0) return true;
    } else if (i->ifa_addr->sa_family == AF_INET6 && family.IsIPv6()) {
      const auto* a = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr);
      if (std::memcmp(&a->sin6_addr, ip.data(), 16) == 0) return true;
    }
  }
  return false;
}

bool ReachesListener(const Destination& dest, const Address& address, Port port) {
  // Port 0 matches nothing, even when both sides have it.
  if (dest.network != Network::TCP || dest.port != port || port == 0) return false;
  if (dest.address == address) return true;
  const bool any_local = address == AnyIP || address == AnyIPv6 || address == LocalHostIPv6 ||
                         (address.Family().IsIPv4() && address.IPBytes()[0] == 127);
  return any_local && IsLocalAddress(dest.address);
}

IPMask CIDRMask(int ones, int bits) {
  if ((bits != 32 && bits != 128) || ones < 0 || ones > bits) return {};
  IPMask mask(static_cast<std::size_t>(bits / 8), 0);
  // Bits are set from the top of each byte: 20 ones out of 32 give ff ff f0 00.
  for (int n = 0; n < ones; ++n) mask[n / 8] |= static_cast<std::uint8_t>(0x80u >> (n % 8));
  return mask;
}

}  // namespace zerran::common::net
