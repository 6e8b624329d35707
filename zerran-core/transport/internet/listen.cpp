/*
 * Opens listeners by looking up a transport's listen function under the name in the stream
 * settings and calling it. Both entry points first fill in default settings when none are given,
 * because the lookup needs a protocol name. They differ in the address: the TCP one allows no
 * domain but localhost, while the UNIX one passes the address on as it is.
 */
#include "zerran-core/transport/internet/listen.h"

#include "zerran-core/transport/internet/errors.h"
#include "zerran-core/transport/internet/registry.h"

namespace zerran::transport::internet {

Result<ListenerPtr> ListenTCP(const common::Context& ctx, common::net::Address address, common::net::Port port,
                              MemoryStreamConfigPtr settings, ConnHandler handler) {
  // The settings are replaced before the lookup below, which reads protocol_name through this
  // pointer.
  if (!settings) {
    auto defaults = ToMemoryStreamConfig(ctx, nullptr);
    if (!defaults) return unexpected(NewError("failed to create default stream settings").Base(std::move(defaults.error())));
    settings = std::move(*defaults);
  }
  if (address.Family().IsDomain()) {
    if (address.Domain() != "localhost") {
      return unexpected(NewError("domain address is not allowed for listening: ", address.Domain()));
    }
    // The transport gets an IP address, never the name, and a later failure message shows that IP
    // too.
    address = common::net::LocalHostIP;
  }
  const ListenFunc* listen = FindTransportListener(settings->protocol_name);
  if (listen == nullptr) return unexpected(NewError(settings->protocol_name, " listener not registered.").AtError());
  auto listener = (*listen)(ctx, address, port, settings, std::move(handler));
  if (!listener) {
    return unexpected(NewError("failed to listen on address: ", address, ":", port).Base(std::move(listener.error())));
  }
  return listener;
}

// There is no domain check here, since the address carries a path and not a host name.
Result<ListenerPtr> ListenUnix(const common::Context& ctx, common::net::Address address, MemoryStreamConfigPtr settings,
                               ConnHandler handler) {
  if (!settings) {
    auto defaults = ToMemoryStreamConfig(ctx, nullptr);
    if (!defaults) {
      return unexpected(NewError("failed to create default unix stream settings").Base(std::move(defaults.error())));
    }
    settings = std::move(*defaults);
  }
  const ListenFunc* listen = FindTransportListener(settings->protocol_name);
  if (listen == nullptr) return unexpected(NewError(settings->protocol_name, " unix istener not registered.").AtError());
  // A path has no port, so 0 fills the parameter that the shared listen function type requires.
  auto listener = (*listen)(ctx, address, 0, settings, std::move(handler));
  if (!listener) return unexpected(NewError("failed to listen on unix address: ", address).Base(std::move(listener.error())));
  return listener;
}

}  // namespace zerran::transport::internet
