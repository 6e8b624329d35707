#pragma once
// The dial entry points: Dial for outbound handlers (through the transport the settings name),
// DialSystem for anything that needs a plain socket.
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "zerran-core/common/context/context.h"
#include "zerran-core/common/net/destination.h"
#include "zerran-core/transport/internet/connection.h"
#include "zerran-core/transport/internet/memory_config.h"

namespace zerran::transport::internet {

// TCP destinations go through the dialer of settings->protocol_name (no settings: the default
// "tcp" settings); UDP destinations always through the "udp" dialer. Failures: "failed to create
// default stream settings", "<name> dialer not registered", "UDP dialer not registered",
// "unknown network <network>".
boost::asio::awaitable<Result<ConnectionPtr>> Dial(common::Context ctx, common::net::Destination dest,
                                                   MemoryStreamConfigPtr settings);

// A real socket from the session outbound record's gateway, or, when the context carries a
// transport-layer proxy tag, a connection through that outbound (DialTaggedOutbound).
boost::asio::awaitable<Result<ConnectionPtr>> DialSystem(common::Context ctx, common::net::Destination dest,
                                                         std::shared_ptr<const SocketConfig> sockopt);

}  // namespace zerran::transport::internet
