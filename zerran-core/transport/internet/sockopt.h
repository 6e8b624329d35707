#pragma once
// The socket options this platform honours, applied to a raw socket before it connects or
// listens: TCP fast open (enable, disable or leave as is) and keep-alive when an idle time is set.
#include <string_view>

#include "zerran-core/common/errors/errors.h"
#include "zerran-core/transport/internet/memory_config.h"

namespace zerran::transport::internet {

enum class SocketSide { Outbound, Inbound };

// Only sockets of network "tcp", "tcp4" or "tcp6" are touched. Fast open uses the platform's
// client-side option on outbound sockets and the listening option on inbound ones, with the
// value 1 (enable) or 0 (disable); AsIs sets nothing.
Result<void> ApplySocketOptions(int fd, std::string_view network, const SocketConfig& config, SocketSide side);

}  // namespace zerran::transport::internet
