#pragma once
// Between the engine's addresses and the socket library's.
#include <optional>

#include <boost/asio/ip/address.hpp>

#include "zerran-core/common/net/address.h"

namespace zerran::transport::internet {

// The IP of an IP address; nothing for a domain or an absent address.
std::optional<boost::asio::ip::address> AsioIP(const common::net::Address& address);
// An IP address that names a real local interface (not absent, not a domain, not 0.0.0.0 or ::).
std::optional<boost::asio::ip::address> SpecificIP(const common::net::Address& address);

}  // namespace zerran::transport::internet
