#pragma once
// What the request loop hands to the two ways of serving a request: the tunnel and the plain
// forwarding. Internal to the HTTP proxy.
#include <memory>

#include "zerran-core/common/context/context.h"
#include "zerran-core/common/net/destination.h"
#include "zerran-core/features/policy/policy.h"
#include "zerran-core/features/routing/dispatcher.h"
#include "zerran-core/proxy/http/message_reader.h"
#include "zerran-core/proxy/http/request_target.h"
#include "zerran-core/transport/internet/connection.h"

namespace zerran::proxy::http {

struct Exchange {
  common::Context ctx;
  transport::internet::ConnectionPtr conn;
  std::shared_ptr<MessageReader> input;  // over conn; holds what was read past the request header
  std::shared_ptr<features::routing::Dispatcher> dispatcher;
  common::net::Destination dest;  // the request's target
  features::policy::Session policy;
};

// One request read off the connection, ready to be served.
struct Request {
  Exchange ex;
  bool connect = false;
  bool keep_alive = false;  // "Proxy-Connection: keep-alive"
  std::shared_ptr<RequestParser> parser;
  RequestTarget target;
};

// Answers the CONNECT, then relays both directions until they end or the tunnel idles out.
boost::asio::awaitable<Result<void>> HandleConnect(Exchange ex);

enum class Forwarded { kDone, kKeepAlive };

// Forwards one plain request and relays its response. kKeepAlive: a response of known length
// went back, so the connection may carry another request.
boost::asio::awaitable<Result<Forwarded>> HandlePlain(Exchange ex, std::shared_ptr<RequestParser> request,
                                                      RequestTarget target, bool allow_transparent);

}  // namespace zerran::proxy::http
