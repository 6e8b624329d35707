#pragma once
// The pseudo-destination that marks a connection as carrying multiplexed sessions.
#include <string_view>

#include "zerran-core/common/net/destination.h"

namespace zerran::common::mux {

inline constexpr std::string_view kMuxCoolAddress = "v1.mux.cool";
inline constexpr net::Port kMuxCoolPort = 9527;

inline bool IsMuxCoolDestination(const net::Destination& dest) {
  return dest.address.Family().IsDomain() && dest.address.Domain() == kMuxCoolAddress;
}

}  // namespace zerran::common::mux
