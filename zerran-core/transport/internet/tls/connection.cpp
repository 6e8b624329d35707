// A TLS session over any connection, and the client and server handshakes of a TLS configuration.
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>

#include "zerran-core/transport/internet/connection_stream.h"
#include "zerran-core/transport/internet/socket_error.h"
#include "zerran-core/transport/internet/tls/config.h"
#include "zerran-core/transport/internet/tls/errors.h"

namespace zerran::transport::internet::tls {
namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;

// One TLS record carries at most this much; gathered writes are packed into records this size.
constexpr std::size_t kRecordPayload = 16 * 1024;

class TlsConnection final : public Connection, public common::buf::ScatterReader, public common::buf::GatherWriter {
 public:
  TlsConnection(ConnectionPtr next, ssl::context& ctx, std::shared_ptr<TlsConfig> config)
      : next_(next), stream_(ConnectionStream(std::move(next)), ctx), config_(std::move(config)) {}

  SSL* Native() { return stream_.native_handle(); }

  asio::awaitable<Result<void>> Handshake(ssl::stream_base::handshake_type type) {
    // A peer that stalls mid-handshake must not hold the connection for ever.
    (void)next_->SetReadDeadline(std::chrono::steady_clock::now() + kHandshakeTimeout);
    auto [ec] = co_await stream_.async_handshake(type, kTuple);
    (void)next_->SetReadDeadline(std::nullopt);
    if (!ec) co_return Result<void>{};
    co_return unexpected(Describe(ec));
  }

  common::buf::Task<Result<std::size_t>> Read(std::span<std::uint8_t> out) override {
    auto [ec, n] = co_await stream_.async_read_some(asio::buffer(out.data(), out.size()), kTuple);
    if (ec) co_return unexpected(Failed(ec));
    co_return n;
  }

  common::buf::Task<Result<std::size_t>> Write(std::span<const std::uint8_t> bytes) override {
    auto [ec, n] = co_await stream_.async_write_some(asio::buffer(bytes.data(), bytes.size()), kTuple);
    if (ec) co_return unexpected(Failed(ec));
    co_return n;
  }

  // Goes on filling the parts while the session holds deciphered bytes, so one record reaches the
  // reader in one piece; it never waits for more from the network once it has something.
  common::buf::Task<Result<std::size_t>> ReadV(std::span<const std::span<std::uint8_t>> parts) override {
    if (parts.empty()) co_return 0;
    auto first = co_await Read(parts.front());
    if (!first) co_return first;
    std::size_t total = *first;
    std::size_t part = 0;
    std::size_t offset = *first;
    while (SSL_pending(Native()) > 0) {
      if (offset == parts[part].size()) {
        if (++part == parts.size()) break;
        offset = 0;
      }
      auto [ec, n] = co_await stream_.async_read_some(
          asio::buffer(parts[part].data() + offset, parts[part].size() - offset), kTuple);
      if (ec) break;  // the next read meets it again
      offset += n;
      total += n;
    }
    co_return total;
  }

  // Small buffers packed into full records: a record per buffer would cost its own header, tag
  // and system call.
  common::buf::Task<Result<std::size_t>> WriteV(std::span<const std::span<const std::uint8_t>> parts) override {
    scratch_.clear();
    for (const auto& part : parts) {
      const std::size_t take = std::min(part.size(), kRecordPayload - scratch_.size());
      scratch_.insert(scratch_.end(), part.begin(), part.begin() + static_cast<std::ptrdiff_t>(take));
      if (scratch_.size() == kRecordPayload) break;
    }
    auto [ec, n] = co_await asio::async_write(stream_, asio::buffer(scratch_), kTuple);
    if (ec) co_return unexpected(Failed(ec));
    co_return n;
  }

  // The peer learns of the end from the connection's close; waiting for its close_notify answer
  // would hold the connection on a peer that never sends one.
  Result<void> Close() override { return next_->Close(); }

  common::net::Destination LocalAddr() const override { return next_->LocalAddr(); }
  common::net::Destination RemoteAddr() const override { return next_->RemoteAddr(); }
  Result<void> SetReadDeadline(std::optional<std::chrono::steady_clock::time_point> at) override {
    return next_->SetReadDeadline(at);
  }
  asio::any_io_executor GetExecutor() const override { return next_->GetExecutor(); }

  // The certificates the peer sent, leaf first, in DER.
  std::vector<std::vector<std::uint8_t>> PeerChain(bool server_side) {
    std::vector<std::vector<std::uint8_t>> ders;
    if (server_side) {
      if (X509* leaf = SSL_get0_peer_certificate(Native())) ders.push_back(DerOf(leaf));
    }
    if (STACK_OF(X509)* chain = SSL_get_peer_cert_chain(Native())) {
      for (int i = 0; i < sk_X509_num(chain); ++i) ders.push_back(DerOf(sk_X509_value(chain, i)));
    }
    return ders;
  }

 private:
  // The connection's own failure when there was one, else the certificate check's or the
  // library's account of what went wrong.
  Error Describe(const boost::system::error_code& ec) {
    const long verify = SSL_get_verify_result(Native());
    ERR_clear_error();
    if (verify != X509_V_OK) {
      return NewError("certificate verify failed: ", X509_verify_cert_error_string(verify));
    }
    if (const auto& failure = stream_.next_layer().last_failure()) return NewError("TLS handshake failed").Base(*failure);
    if (ec == asio::error::eof || ec == ssl::error::stream_truncated) {
      return NewError("TLS handshake failed: the peer closed the connection");
    }
    return NewError("TLS handshake failed: ", ec.message());
  }

  Error Failed(const boost::system::error_code& ec) {
    ERR_clear_error();
    // A peer that closes without close_notify ends the stream like any other.
    if (ec == asio::error::eof || ec == ssl::error::stream_truncated) return FromCode(asio::error::eof);
    if (const auto& failure = stream_.next_layer().last_failure()) return *failure;
    return NewError("tls: ", ec.message());
  }

  ConnectionPtr next_;
  ssl::stream<ConnectionStream> stream_;
  std::shared_ptr<TlsConfig> config_;  // the contexts outlive the session
  std::vector<std::uint8_t> scratch_;
};

}  // namespace

asio::awaitable<Result<ConnectionPtr>> TlsConfig::Client(ConnectionPtr conn, ClientOptions options) {
  auto tls = std::make_shared<TlsConnection>(std::move(conn), *client_, shared_from_this());
  SSL* native = tls->Native();
  std::string name = server_name_;
  std::optional<asio::ip::address> ip;
  if (name.empty() && options.destination) {
    const auto& address = options.destination->address;
    if (address.Family().IsDomain()) {
      name = address.Domain();
    } else {
      boost::system::error_code ec;
      ip = asio::ip::make_address(address.String(), ec);
      if (ec) ip.reset();
    }
  }
  if (!name.empty()) {
    SSL_set_tlsext_host_name(native, name.c_str());
    SSL_set1_host(native, name.c_str());
  } else if (ip) {
    // No name to send: the certificate must name the address dialed.
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(native), ip->to_string().c_str());
  }
  if (options.http1_only && !client_alpn_configured_) {
    static constexpr unsigned char kHttp1[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
    SSL_set_alpn_protos(native, kHttp1, sizeof kHttp1);
  }
  if (auto done = co_await tls->Handshake(ssl::stream_base::client); !done) {
    (void)tls->Close();
    co_return unexpected(std::move(done.error()));
  }
  if (auto pinned = CheckPinned(tls->PeerChain(false)); !pinned) {
    (void)tls->Close();
    co_return unexpected(std::move(pinned.error()));
  }
  co_return ConnectionPtr(std::move(tls));
}

asio::awaitable<Result<ConnectionPtr>> TlsConfig::Server(ConnectionPtr conn) {
  auto tls = std::make_shared<TlsConnection>(std::move(conn), *server_, shared_from_this());
  if (auto done = co_await tls->Handshake(ssl::stream_base::server); !done) {
    (void)tls->Close();
    co_return unexpected(std::move(done.error()));
  }
  // Pins check client certificates only when the client sent some.
  auto chain = tls->PeerChain(true);
  if (auto pinned = chain.empty() ? Result<void>{} : CheckPinned(chain); !pinned) {
    (void)tls->Close();
    co_return unexpected(std::move(pinned.error()));
  }
  co_return ConnectionPtr(std::move(tls));
}

}  // namespace zerran::transport::internet::tls
