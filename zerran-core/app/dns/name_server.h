#pragma once
// The name servers the DNS application asks: the system resolver ("localhost") and classic DNS
// over UDP. The other kinds a configuration can name (DNS over HTTPS, TCP or QUIC, fake DNS) fail
// to build with "... is not supported by this build".
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zerran-core/app/dns/classic_udp.h"
#include "zerran-core/common/errors/errors.h"
#include "zerran-core/common/net/address.h"
#include "zerran-core/common/net/destination.pb.h"

namespace zerran::app::dns {

class NameServer {
 public:
  virtual ~NameServer() = default;
  virtual const std::string& Name() const = 0;
  // Blocks until the answer, a failure or the deadline: callers are off the engine's threads.
  virtual Result<std::vector<common::net::IP>> QueryIP(const std::string& domain, Families families,
                                                      bool disable_cache, ClassicNameServer::Clock::time_point deadline) = 0;
  virtual bool IsLocal() const { return false; }
};

// The server an address names; a classic server's queries go through the exchanges `open` makes
// (sockets of their own without it). Failure: "No available name server could be created from " + the
// destination, with the reason.
Result<std::unique_ptr<NameServer>> NewNameServer(const core::common::net::Endpoint& endpoint,
                                                  std::optional<common::net::IP> client_ip, OpenExchange open = {});

}  // namespace zerran::app::dns
