#pragma once
// A link (the reader and writer pair a dispatch hands out) seen as a transport connection, over
// the in-memory connection adapter. Used to dial through another outbound.
#include <boost/asio/any_io_executor.hpp>

#include "zerran-core/common/net/network.h"
#include "zerran-core/transport/internet/connection.h"
#include "zerran-core/transport/link.h"

namespace zerran::transport::internet {

// Writes go to link.writer, reads come from link.reader through a buffered reader. For a network
// other than TCP every read gives at most one of the link's Buffers, so datagrams stay whole.
// The connection is also a MultiBuffer Reader and Writer, so buffer copies move whole Buffers.
// It has no socket: addresses are 0.0.0.0:0 and read deadlines are accepted and ignored.
ConnectionPtr NewLinkConnection(Link link, common::net::Network network, boost::asio::any_io_executor exec);

}  // namespace zerran::transport::internet
