#pragma once
// Carries a routed link over a local stream socket: link reader -> socket and socket -> link
// writer, on the caller's executor, until either side ends. When the socket side ends the link's
// writer is closed and its reader interrupted; when the link's reader ends the socket stops sending.
#include <boost/asio/awaitable.hpp>

#include "zerran-core/transport/link.h"

namespace zerran::app::commander {

// `fd` is a connected stream socket; it is owned (and closed) by the splice.
boost::asio::awaitable<void> Splice(int fd, transport::Link link);

}  // namespace zerran::app::commander
