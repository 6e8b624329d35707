#pragma once
// The transport registries: transport name -> dial function, listen function, default settings.
// Each transport fills them from a static initialiser of its own unit, before any engine exists;
// afterwards they are only read. A second registration of a name is a programming error (fatal).
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "zerran-core/common/context/context.h"
#include "zerran-core/common/net/address.h"
#include "zerran-core/common/net/destination.h"
#include "zerran-core/common/net/port.h"
#include "zerran-core/transport/internet/connection.h"
#include "zerran-core/transport/internet/listener.h"
#include "zerran-core/transport/internet/memory_config.h"

namespace zerran::transport::internet {

// For TCP destinations `settings` is never null (Dial fills in the defaults); the "udp" dialer
// may be given none.
using DialFunc = std::function<boost::asio::awaitable<Result<ConnectionPtr>>(
    common::Context ctx, common::net::Destination dest, MemoryStreamConfigPtr settings)>;
// Port 0 asks for a UNIX socket whose path is the address's domain text.
using ListenFunc = std::function<Result<ListenerPtr>(common::Context ctx, common::net::Address address,
                                                     common::net::Port port, MemoryStreamConfigPtr settings,
                                                     ConnHandler handler)>;
using ConfigCreator = std::function<std::unique_ptr<google::protobuf::Message>()>;

// Each returns true, so that a unit can register with `const bool registered = ...;`.
bool RegisterTransportDialer(std::string name, DialFunc dial);
bool RegisterTransportListener(std::string name, ListenFunc listen);
bool RegisterProtocolConfigCreator(std::string name, ConfigCreator create);

// nullptr when nothing is registered under the name.
const DialFunc* FindTransportDialer(std::string_view name);
const ListenFunc* FindTransportListener(std::string_view name);

// New default settings of the transport; "unknown transport protocol: <name>" when it has none.
Result<SettingsPtr> CreateTransportConfig(std::string_view name);

}  // namespace zerran::transport::internet
