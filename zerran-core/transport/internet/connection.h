#pragma once
// A connected byte stream as protocols see it: a socket, a TLS session over one, a header
// disguise, or an adapter over a link. Reads and writes are coroutines on the connection's
// executor; a connection is used by at most one reader and one writer at a time.
#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/any_io_executor.hpp>

#include "zerran-core/common/buf/io.h"
#include "zerran-core/common/common.h"
#include "zerran-core/common/net/destination.h"

namespace zerran::transport::internet {

class Connection : public common::buf::ByteReader, public common::buf::ByteWriter, public common::Closable {
 public:
  // The network of these is TCP for stream sockets, UDP for datagram ones, UNIX for local sockets.
  virtual common::net::Destination LocalAddr() const = 0;
  virtual common::net::Destination RemoteAddr() const = 0;
  // Reads still waiting at that time fail with the read-timeout error; none clears the deadline.
  virtual Result<void> SetReadDeadline(std::optional<std::chrono::steady_clock::time_point> at) = 0;
  // Where the connection's I/O completes; coroutines serving it run there.
  virtual boost::asio::any_io_executor GetExecutor() const = 0;
};

using ConnectionPtr = std::shared_ptr<Connection>;

// Closes the connection however the scope ends, which also ends whatever is still blocked on it;
// a null connection (given away) is left alone.
struct CloseOnExit {
  explicit CloseOnExit(ConnectionPtr c) : conn(std::move(c)) {}
  CloseOnExit(const CloseOnExit&) = delete;
  CloseOnExit& operator=(const CloseOnExit&) = delete;
  ~CloseOnExit() {
    if (conn) (void)conn->Close();
  }

  ConnectionPtr conn;
};

}  // namespace zerran::transport::internet
