#pragma once
// Datagrams sent one at a time to a loopback port, each waiting for its answer.
#include <cstdint>
#include <string>
#include <vector>

namespace zerran::testing {

// Sends each datagram to 127.0.0.1:`to` and returns what came back for each, or "" when nothing
// came back within a few seconds.
std::vector<std::string> UdpRoundTrips(std::uint16_t to, const std::vector<std::string>& datagrams);

}  // namespace zerran::testing
