#pragma once
// A connection that counts its traffic: bytes read go to the read counter, bytes written to the
// write counter; either may be absent. Everything else passes through.
#include <memory>

#include "zerran-core/common/buf/io.h"
#include "zerran-core/transport/internet/connection.h"

namespace zerran::features::stats {
class Counter;
}  // namespace zerran::features::stats

namespace zerran::transport::internet {

class StatCouterConnection : public Connection {
 public:
  StatCouterConnection(ConnectionPtr conn, std::shared_ptr<features::stats::Counter> read_counter,
                       std::shared_ptr<features::stats::Counter> write_counter);

  common::buf::Task<Result<std::size_t>> Read(std::span<std::uint8_t> out) override;
  common::buf::Task<Result<std::size_t>> Write(std::span<const std::uint8_t> bytes) override;

  Result<void> Close() override { return conn_->Close(); }
  common::net::Destination LocalAddr() const override { return conn_->LocalAddr(); }
  common::net::Destination RemoteAddr() const override { return conn_->RemoteAddr(); }
  Result<void> SetReadDeadline(std::optional<std::chrono::steady_clock::time_point> at) override {
    return conn_->SetReadDeadline(at);
  }
  boost::asio::any_io_executor GetExecutor() const override { return conn_->GetExecutor(); }

  const ConnectionPtr& Inner() const { return conn_; }

 protected:
  Result<std::size_t> CountRead(Result<std::size_t> n);
  Result<std::size_t> CountWrite(Result<std::size_t> n);

  ConnectionPtr conn_;
  std::shared_ptr<features::stats::Counter> read_counter_;
  std::shared_ptr<features::stats::Counter> write_counter_;
};

// The counting wrapper that keeps what the buffer readers and writers look for in the wrapped
// connection: scattered reads and gathered writes of a socket (counted as well), or the datagram
// boundaries of a packet connection.
ConnectionPtr NewStatCouterConnection(ConnectionPtr conn, std::shared_ptr<features::stats::Counter> read_counter,
                                      std::shared_ptr<features::stats::Counter> write_counter);

}  // namespace zerran::transport::internet
