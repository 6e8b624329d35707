#pragma once
// What an outbound protocol is given to reach its peer: the outbound handler, which dials through
// the handler's transport settings (or through another outbound when chained).
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "zerran-core/common/context/context.h"
#include "zerran-core/common/net/address.h"
#include "zerran-core/transport/internet/connection.h"

namespace zerran::transport::internet {

class Dialer {
 public:
  virtual ~Dialer() = default;
  virtual boost::asio::awaitable<Result<ConnectionPtr>> Dial(common::Context ctx, common::net::Destination dest) = 0;
  // The local address connections are sent from, when the settings name one.
  virtual std::optional<common::net::Address> Address() const = 0;
};

}  // namespace zerran::transport::internet
