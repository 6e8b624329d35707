/*
 * Converts engine addresses to Boost.Asio ones by copying their raw bytes; SpecificIP then filters
 * what AsioIP produced.
 */
#include "zerran-core/transport/internet/endpoints.h"

#include <algorithm>

namespace zerran::transport::internet {

std::optional<boost::asio::ip::address> AsioIP(const common::net::Address& address) {
  const auto family = address.Family();
  if (!family.IsIP()) return std::nullopt;
  const auto bytes = address.IPBytes();
  if (family.IsIPv4()) {
    boost::asio::ip::address_v4::bytes_type v4{};
    std::copy(bytes.begin(), bytes.end(), v4.begin());
    return boost::asio::ip::address(boost::asio::ip::address_v4(v4));
  }
  // Any IP family other than IPv4 lands here, and the copy relies on IPBytes giving no more than
  // 16 bytes.
  boost::asio::ip::address_v6::bytes_type v6{};
  std::copy(bytes.begin(), bytes.end(), v6.begin());
  return boost::asio::ip::address(boost::asio::ip::address_v6(v6));
}

std::optional<boost::asio::ip::address> SpecificIP(const common::net::Address& address) {
  auto ip = AsioIP(address);
  if (!ip || ip->is_unspecified()) return std::nullopt;
  return ip;
}

}  // namespace zerran::transport::internet
