#pragma once
// A datagram socket seen as a connection: each Write sends one datagram to the remote address and
// each Read receives one datagram from anyone (the sender is not checked). It is a PacketSource
// and a PacketSink, so the buffer readers and writers keep datagram boundaries.
#include <boost/asio/ip/udp.hpp>

#include "zerran-core/transport/internet/connection.h"

namespace zerran::transport::internet {

ConnectionPtr NewPacketConnection(boost::asio::ip::udp::socket socket, boost::asio::ip::udp::endpoint remote);

}  // namespace zerran::transport::internet
