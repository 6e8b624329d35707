#pragma once
// Reading the "host[:port]" texts of HTTP requests.
#include <string>
#include <string_view>

#include "zerran-core/common/errors/errors.h"
#include "zerran-core/common/net/destination.h"

namespace zerran::common::protocol::http {

// A TCP destination from "host", "host:port" or "[ipv6]:port". A missing or empty port gives
// default_port; the port may carry a base prefix ("0x50" is 80). Other split failures and bad
// ports are errors.
Result<net::Destination> ParseHost(std::string_view raw_host, net::Port default_port);

// The request target as it may be logged: the user information ("user:password@") taken out of
// its authority, the rest as it came.
std::string WithoutUserInfo(std::string_view url);

}  // namespace zerran::common::protocol::http
