/*
 * Makes a Link usable wherever a Connection is expected. NewLinkConnection builds an in-memory
 * connection around the link's two ends, and LinkConnection wraps it and forwards reads, writes
 * and Close to it. The network picks the kind of read side once, at creation, and nothing later
 * changes it.
 */
#include "zerran-core/transport/internet/link_connection.h"

#include "zerran-core/common/net/connection.h"
#include "zerran-core/common/net/socket_addr.h"

namespace zerran::transport::internet {
namespace {

namespace asio = boost::asio;

class LinkConnection final : public Connection, public common::buf::Reader, public common::buf::Writer {
 public:
  LinkConnection(std::shared_ptr<common::net::Connection> conn, asio::any_io_executor exec)
      : conn_(std::move(conn)), exec_(std::move(exec)) {}

  common::buf::Task<Result<std::size_t>> Read(std::span<std::uint8_t> out) override { return conn_->Read(out); }
  common::buf::Task<Result<std::size_t>> Write(std::span<const std::uint8_t> bytes) override {
    return conn_->Write(bytes);
  }
  // Forwarding this call as it is keeps whole Buffers whole; going through Read would copy their
  // bytes into a caller's span.
  common::buf::Task<Result<common::buf::MultiBuffer>> ReadMultiBuffer() override { return conn_->ReadMultiBuffer(); }
  common::buf::Task<Result<void>> WriteMultiBuffer(common::buf::MultiBuffer mb) override {
    return conn_->WriteMultiBuffer(std::move(mb));
  }
  Result<void> Close() override { return conn_->Close(); }

  // The inner connection reports socket-style addresses, which are converted to Destination on
  // each call.
  common::net::Destination LocalAddr() const override { return common::net::DestinationFromAddr(conn_->LocalAddr()); }
  common::net::Destination RemoteAddr() const override { return common::net::DestinationFromAddr(conn_->RemoteAddr()); }
  // A stalled link ends through the connection's activity timer instead.
  Result<void> SetReadDeadline(std::optional<std::chrono::steady_clock::time_point>) override { return {}; }
  // Nothing here runs on this executor; it is kept only so that callers can ask the connection for
  // one.
  asio::any_io_executor GetExecutor() const override { return exec_; }

 private:
  std::shared_ptr<common::net::Connection> conn_;
  asio::any_io_executor exec_;
};

}  // namespace

ConnectionPtr NewLinkConnection(Link link, common::net::Network network, asio::any_io_executor exec) {
  // TCP alone takes the stream form of output. Any other network takes the datagram form, so a new
  // network value would get that one by default.
  auto output = network == common::net::Network::TCP ? common::net::ConnectionOutputMulti(std::move(link.reader))
                                                     : common::net::ConnectionOutputMultiUDP(std::move(link.reader));
  auto conn = common::net::NewConnection(common::net::ConnectionInputMulti(std::move(link.writer)), std::move(output));
  return std::make_shared<LinkConnection>(std::move(conn), std::move(exec));
}

}  // namespace zerran::transport::internet
