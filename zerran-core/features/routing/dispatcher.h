#pragma once
// The dispatcher joins an inbound request to an outbound handler.
#include <boost/asio/awaitable.hpp>

#include "zerran-core/common/context/context.h"
#include "zerran-core/common/net/destination.h"
#include "zerran-core/features/feature.h"
#include "zerran-core/transport/link.h"

namespace zerran::features::routing {

class Dispatcher : public FeatureInterface<Dispatcher> {
 public:
  // Returns at once the link to write the client's data into and read the answer from; sniffing,
  // routing and the outbound's work run behind it in a coroutine of their own on the caller's
  // executor. A destination of unknown network is a programming error.
  virtual boost::asio::awaitable<Result<transport::Link>> Dispatch(common::Context ctx,
                                                                   common::net::Destination dest) = 0;
};

}  // namespace zerran::features::routing
