/*
 * Wraps a connection so that the byte count of each successful transfer is added to a counter,
 * while the result itself goes back to the caller unchanged. NewStatCouterConnection probes the
 * connection with dynamic_cast and picks one of three wrappers, so that code probing the wrapper
 * in the same way still finds the matching interfaces. All of them share CountRead and CountWrite
 * in the base class; the socket wrapper adds the scattered, gathered and readiness paths.
 */
#include "zerran-core/transport/internet/stat_connection.h"

#include "zerran-core/features/stats/stats.h"

namespace zerran::transport::internet {
namespace {

using common::buf::Task;

class SocketStatCouterConnection final : public StatCouterConnection,
                                         public common::buf::ScatterReader,
                                         public common::buf::ReadinessSource,
                                         public common::buf::GatherWriter {
 public:
  // The base takes over conn, so the three interface pointers must come from that same connection
  // and be obtained before it is moved.
  SocketStatCouterConnection(ConnectionPtr conn, std::shared_ptr<features::stats::Counter> read_counter,
                             std::shared_ptr<features::stats::Counter> write_counter,
                             common::buf::ScatterReader* scatter, common::buf::ReadinessSource* readiness,
                             common::buf::GatherWriter* gather)
      : StatCouterConnection(std::move(conn), std::move(read_counter), std::move(write_counter)),
        scatter_(scatter),
        readiness_(readiness),
        gather_(gather) {}

  Task<Result<std::size_t>> ReadV(std::span<const std::span<std::uint8_t>> parts) override {
    co_return CountRead(co_await scatter_->ReadV(parts));
  }
  // Handed on as it is: a wait moves no bytes, and no frame of ours stays suspended in it.
  Task<Result<void>> WaitReadable() override { return readiness_->WaitReadable(); }
  Result<std::size_t> TryReadV(std::span<const std::span<std::uint8_t>> parts) override {
    // A try that finds no data and yields 0 leaves the counter as it was.
    return CountRead(readiness_->TryReadV(parts));
  }
  Task<Result<std::size_t>> WriteV(std::span<const std::span<const std::uint8_t>> parts) override {
    co_return CountWrite(co_await gather_->WriteV(parts));
  }

 private:
  common::buf::ScatterReader* scatter_;  // all three point into conn_, which this object holds
  common::buf::ReadinessSource* readiness_;
  common::buf::GatherWriter* gather_;
};

// Adds no code of its own: the two extra bases are there to be found by a cast, and the counting
// Read and Write are inherited.
class PacketStatCouterConnection final : public StatCouterConnection,
                                         public common::buf::PacketSource,
                                         public common::buf::PacketSink {
 public:
  using StatCouterConnection::StatCouterConnection;
};

}  // namespace

// The connection must not be null, since the forwarding methods use it unchecked; the counters are
// tested before use.
StatCouterConnection::StatCouterConnection(ConnectionPtr conn, std::shared_ptr<features::stats::Counter> read_counter,
                                           std::shared_ptr<features::stats::Counter> write_counter)
    : conn_(std::move(conn)), read_counter_(std::move(read_counter)), write_counter_(std::move(write_counter)) {}

Result<std::size_t> StatCouterConnection::CountRead(Result<std::size_t> n) {
  // Errors and zero-byte results are not counted. A read of 1500 bytes into a 2048-byte buffer
  // adds 1500, the amount moved and not the room offered.
  if (n && read_counter_ && *n > 0) read_counter_->Add(static_cast<std::int64_t>(*n));
  return n;
}

Result<std::size_t> StatCouterConnection::CountWrite(Result<std::size_t> n) {
  if (n && write_counter_ && *n > 0) write_counter_->Add(static_cast<std::int64_t>(*n));
  return n;
}

Task<Result<std::size_t>> StatCouterConnection::Read(std::span<std::uint8_t> out) {
  co_return CountRead(co_await conn_->Read(out));
}

Task<Result<std::size_t>> StatCouterConnection::Write(std::span<const std::uint8_t> bytes) {
  co_return CountWrite(co_await conn_->Write(bytes));
}

ConnectionPtr NewStatCouterConnection(ConnectionPtr conn, std::shared_ptr<features::stats::Counter> read_counter,
                                      std::shared_ptr<features::stats::Counter> write_counter) {
  // Tested first, so a connection that is a PacketSource gets the packet wrapper even if it offers
  // the socket interfaces as well.
  if (dynamic_cast<common::buf::PacketSource*>(conn.get()) != nullptr) {
    return std::make_shared<PacketStatCouterConnection>(std::move(conn), std::move(read_counter),
                                                        std::move(write_counter));
  }
  auto* scatter = dynamic_cast<common::buf::ScatterReader*>(conn.get());
  auto* readiness = dynamic_cast<common::buf::ReadinessSource*>(conn.get());
  auto* gather = dynamic_cast<common::buf::GatherWriter*>(conn.get());
  // All three are needed, because the socket wrapper calls through each pointer without a check. A
  // connection with only one or two of them gets the plain wrapper and is read and written through
  // Read and Write.
  if (scatter != nullptr && readiness != nullptr && gather != nullptr) {
    // Moving the shared pointer leaves the connection object where it is, so the pointers cast
    // above stay valid.
    return std::make_shared<SocketStatCouterConnection>(std::move(conn), std::move(read_counter),
                                                        std::move(write_counter), scatter, readiness, gather);
  }
  return std::make_shared<StatCouterConnection>(std::move(conn), std::move(read_counter), std::move(write_counter));
}

}  // namespace zerran::transport::internet
