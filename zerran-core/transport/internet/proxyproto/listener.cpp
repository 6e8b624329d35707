/*
 * Puts PROXY protocol handling between a system listener and the connection handler. Accept only
 * forwards, and Prepare reads the header through ReadHeader, which feeds growing input to Parse
 * until it gets a header or an error. The outcome goes into a ProxiedConnection, which answers
 * address questions from the header and serves leftover payload before reading from the inner
 * connection again.
 */
#include "zerran-core/transport/internet/proxyproto/listener.h"

#include <array>
#include <vector>

#include "zerran-core/transport/internet/proxyproto/errors.h"
#include "zerran-core/transport/internet/proxyproto/parser.h"

namespace zerran::transport::internet::proxyproto {
namespace {

namespace asio = boost::asio;

// The accepted connection behind its header: payload that came with the header is served first.
class ProxiedConnection final : public Connection {
 public:
  ProxiedConnection(ConnectionPtr inner, Result<Header> header, std::vector<std::uint8_t> rest)
      : inner_(std::move(inner)), header_(std::move(header)), rest_(std::move(rest)) {}

  common::buf::Task<Result<std::size_t>> Read(std::span<std::uint8_t> out) override {
    // The stored error is kept, so each Read on such a connection fails the same way and none
    // reaches the inner connection.
    if (!header_) co_return unexpected(header_.error());
    if (offset_ < rest_.size()) {
      // With 100 bytes left over and room for 64, the first Read gives 64, the second 36, and the
      // third goes to the inner connection. Leftover and fresh bytes are never mixed in one Read.
      const std::size_t n = std::min(out.size(), rest_.size() - offset_);
      std::copy_n(rest_.begin() + static_cast<std::ptrdiff_t>(offset_), n, out.begin());
      offset_ += n;
      if (offset_ == rest_.size()) {
        // Frees the buffer once it is used up. With size and offset both zero, the test above
        // stays false from then on.
        rest_ = {};
        offset_ = 0;
      }
      co_return n;
    }
    co_return co_await inner_->Read(out);
  }

  common::buf::Task<Result<std::size_t>> Write(std::span<const std::uint8_t> bytes) override {
    return inner_->Write(bytes);
  }

  Result<void> Close() override { return inner_->Close(); }

  common::net::Destination LocalAddr() const override {
    // A valid header may carry no addresses, as with version 1 UNKNOWN or version 2 LOCAL, and
    // then the inner address is given.
    if (header_ && header_->destination) return *header_->destination;
    return inner_->LocalAddr();
  }
  common::net::Destination RemoteAddr() const override {
    if (header_ && header_->source) return *header_->source;
    return inner_->RemoteAddr();
  }

  Result<void> SetReadDeadline(std::optional<std::chrono::steady_clock::time_point> at) override {
    return inner_->SetReadDeadline(at);
  }
  asio::any_io_executor GetExecutor() const override { return inner_->GetExecutor(); }

 private:
  ConnectionPtr inner_;
  Result<Header> header_;
  std::vector<std::uint8_t> rest_;
  std::size_t offset_ = 0;
};

class ProxyProtocolListener final : public SystemListener {
 public:
  ProxyProtocolListener(std::shared_ptr<SystemListener> inner, std::chrono::steady_clock::duration timeout)
      : inner_(std::move(inner)), timeout_(timeout) {}

  asio::any_io_executor Executor() const override { return inner_->Executor(); }
  asio::awaitable<Result<ConnectionPtr>> Accept(const Place& place) override { return inner_->Accept(place); }
  asio::awaitable<ConnectionPtr> Prepare(ConnectionPtr conn) override {
    // The inner listener prepares first, since the header must be read from the connection it
    // returns.
    conn = co_await inner_->Prepare(std::move(conn));
    co_return co_await ReadHeader(std::move(conn), timeout_);
  }
  common::net::Destination Addr() const override { return inner_->Addr(); }
  Result<void> Close() override { return inner_->Close(); }
  bool Closed() const override { return inner_->Closed(); }

 private:
  std::shared_ptr<SystemListener> inner_;
  std::chrono::steady_clock::duration timeout_;
};

}  // namespace

std::shared_ptr<SystemListener> WrapListener(std::shared_ptr<SystemListener> inner,
                                             std::chrono::steady_clock::duration header_timeout) {
  return std::make_shared<ProxyProtocolListener>(std::move(inner), header_timeout);
}

asio::awaitable<ConnectionPtr> ReadHeader(ConnectionPtr conn, std::chrono::steady_clock::duration timeout) {
  std::vector<std::uint8_t> data;
  std::array<std::uint8_t, 2048> chunk{};
  (void)conn->SetReadDeadline(std::chrono::steady_clock::now() + timeout);
  // A starting value only: each way out of the loop below replaces it.
  Result<Header> header = unexpected(NewError("no PROXY protocol header"));
  std::vector<std::uint8_t> rest;
  while (true) {
    // Parse keeps no state between calls, so it gets all bytes from the beginning each time. The
    // first round passes no bytes and simply asks for more.
    auto parsed = Parse(data);
    if (!parsed) {
      header = unexpected(NewError("invalid PROXY protocol header").Base(std::move(parsed.error())));
      break;
    }
    if (*parsed) {
      header = std::move((*parsed)->header);
      // One read may bring more than the header. If 43 bytes arrive and the header is 38 long, the
      // last 5 are payload and must be kept for the handler.
      rest.assign(data.begin() + static_cast<std::ptrdiff_t>((*parsed)->length), data.end());
      break;
    }
    auto n = co_await conn->Read(chunk);
    // A passed deadline ends up here as a read error, so a silent client and a broken connection
    // take the same path.
    if (!n) {
      header = unexpected(NewError("failed to read PROXY protocol header").Base(std::move(n.error())));
      break;
    }
    data.insert(data.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(*n));
  }
  (void)conn->SetReadDeadline(std::nullopt);
  co_return std::make_shared<ProxiedConnection>(std::move(conn), std::move(header), std::move(rest));
}

}  // namespace zerran::transport::internet::proxyproto
