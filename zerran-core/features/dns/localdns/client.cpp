/*
 * Resolves a name through the system's getaddrinfo, which blocks the calling thread until it
 * answers. The returned list is flattened into distinct IPv4 and IPv6 addresses in the system's
 * order, and the base class's per-family lookups filter that same result.
 */
#include "zerran-core/features/dns/localdns/client.h"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>

namespace zerran::features::dns::localdns {
namespace {

inline constexpr common::errors::Origin NewError{"features/dns/localdns"};

}  // namespace

Result<std::vector<IP>> Client::LookupIP(const std::string& domain) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type, getaddrinfo may list the same address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (int rc = ::getaddrinfo(domain.c_str(), nullptr, &hints, &found); rc != 0) {
    return unexpected(NewError("failed to lookup ", domain, ": ", ::gai_strerror(rc)));
  }
  // Frees the list on every return below; a failed call has already returned and left nothing to
  // free.
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guard(found, ::freeaddrinfo);
  std::vector<IP> ips;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    IP ip;
    if (a->ai_family == AF_INET) {
      const auto* sa = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
      boost::asio::ip::address_v4::bytes_type b;
      std::copy_n(reinterpret_cast<const unsigned char*>(&sa->sin_addr), 4, b.begin());
      ip = boost::asio::ip::address_v4(b);
    } else if (a->ai_family == AF_INET6) {
      const auto* sa = reinterpret_cast<const sockaddr_in6*>(a->ai_addr);
      boost::asio::ip::address_v6::bytes_type b;
      std::copy_n(reinterpret_cast<const unsigned char*>(&sa->sin6_addr), 16, b.begin());
      ip = boost::asio::ip::address_v6(b);
    } else {
      continue;
    }
    if (std::find(ips.begin(), ips.end(), ip) == ips.end()) ips.push_back(ip);
  }
  // Entries of other families are skipped, so a successful lookup can still end up here.
  if (ips.empty()) return unexpected(ErrEmptyResponse());
  return ips;
}

}  // namespace zerran::features::dns::localdns
