#pragma once
// The connection adapter: a MultiBuffer reader and writer pair seen as an ordinary stream
// connection, for code that needs one (an outbound dialing through another outbound, the control
// API's internal outbound, DNS over a proxied stream).
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "zerran-core/common/buf/buffered_reader.h"
#include "zerran-core/common/buf/io.h"
#include "zerran-core/common/common.h"
#include "zerran-core/common/signal/done/done.h"

namespace zerran::common::net {

using ConnectionEndpoint = boost::asio::ip::tcp::endpoint;

struct ConnectionSettings {
  std::shared_ptr<buf::BufferedReader> reader;
  std::shared_ptr<buf::Writer> writer;
  std::shared_ptr<Closable> on_close;
  ConnectionEndpoint local;   // 0.0.0.0:0 unless set
  ConnectionEndpoint remote;  // 0.0.0.0:0 unless set
};
using ConnectionOption = std::function<void(ConnectionSettings&)>;

// Where written bytes go.
ConnectionOption ConnectionInput(std::shared_ptr<buf::ByteWriter> writer);
ConnectionOption ConnectionInputMulti(std::shared_ptr<buf::Writer> writer);
// Where read bytes come from.
ConnectionOption ConnectionOutput(std::shared_ptr<buf::ByteReader> reader);
ConnectionOption ConnectionOutputMulti(std::shared_ptr<buf::Reader> reader);
// Each byte read takes one Buffer (one datagram) at most.
ConnectionOption ConnectionOutputMultiUDP(std::shared_ptr<buf::Reader> reader);
ConnectionOption ConnectionOnClose(std::shared_ptr<Closable> closer);
ConnectionOption ConnectionLocalAddr(ConnectionEndpoint addr);
ConnectionOption ConnectionRemoteAddr(ConnectionEndpoint addr);

class Connection final : public buf::Reader, public buf::Writer, public buf::ByteReader, public buf::ByteWriter,
                         public Closable {
 public:
  explicit Connection(ConnectionSettings settings) : s_(std::move(settings)) {}

  buf::Task<Result<std::size_t>> Read(std::span<std::uint8_t> out) override;
  buf::Task<Result<buf::MultiBuffer>> ReadMultiBuffer() override;
  // The closed-pipe error once closed; otherwise the bytes are copied into Buffers and handed on,
  // and the whole length counts as written unless the writer fails.
  buf::Task<Result<std::size_t>> Write(std::span<const std::uint8_t> bytes) override;
  // Once closed the Buffers are released and the closed-pipe error comes back.
  buf::Task<Result<void>> WriteMultiBuffer(buf::MultiBuffer mb) override;
  // Marks it closed, interrupts the reader, closes the writer, then runs the on-close hook, whose
  // error is the result.
  Result<void> Close() override;

  const ConnectionEndpoint& LocalAddr() const { return s_.local; }
  const ConnectionEndpoint& RemoteAddr() const { return s_.remote; }
  // Deadlines do not apply to an in-memory connection; any time is accepted.
  Result<void> SetDeadline(std::chrono::system_clock::time_point) { return {}; }
  Result<void> SetReadDeadline(std::chrono::system_clock::time_point) { return {}; }
  Result<void> SetWriteDeadline(std::chrono::system_clock::time_point) { return {}; }

 private:
  ConnectionSettings s_;
  signal::done::Instance done_;
};

std::shared_ptr<Connection> NewConnectionWith(const std::vector<ConnectionOption>& options);

template <typename... Options>
std::shared_ptr<Connection> NewConnection(Options... options) {
  return NewConnectionWith(std::vector<ConnectionOption>{std::move(options)...});
}

}  // namespace zerran::common::net
