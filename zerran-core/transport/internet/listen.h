#pragma once
// The listen entry points of inbound workers.
#include "zerran-core/common/context/context.h"
#include "zerran-core/common/net/address.h"
#include "zerran-core/common/net/port.h"
#include "zerran-core/transport/internet/listener.h"
#include "zerran-core/transport/internet/memory_config.h"

namespace zerran::transport::internet {

// Listens through the transport settings->protocol_name names (no settings: default "tcp"
// settings). "localhost" listens on 127.0.0.1; other domains are refused. Failures: "failed to
// create default stream settings", "domain address is not allowed for listening: <domain>",
// "failed to listen on address: <address>:<port>" (with the transport's error), "<name> listener
// not registered.".
Result<ListenerPtr> ListenTCP(const common::Context& ctx, common::net::Address address, common::net::Port port,
                              MemoryStreamConfigPtr settings, ConnHandler handler);

// The same for a UNIX socket whose path is the address's text (port 0).
Result<ListenerPtr> ListenUnix(const common::Context& ctx, common::net::Address address, MemoryStreamConfigPtr settings,
                               ConnHandler handler);

}  // namespace zerran::transport::internet
