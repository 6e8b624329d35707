// A TLS session over any connection, and the client and server handshakes of a TLS configuration.
//
// OpenSSL reaches the connection below through a BIO of our own instead of a stream adapter, so
// the data path costs no coroutine per record: a socket below is read without waiting (several
// records per system call, as read-ahead asks for), and a connection that can only be read by a
// waiting read is read into a buffer the BIO then hands out. What OpenSSL writes is collected and
// sent after each call, so the records of one write leave together.
#include "zerran-core/transport/internet/tls/connection.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include <boost/asio/ip/address.hpp>

#include "zerran-core/transport/internet/socket_error.h"
#include "zerran-core/transport/internet/tls/errors.h"
#include "zerran-core/transport/internet/tls/session_cache.h"

namespace zerran::transport::internet::tls {
namespace {

namespace asio = boost::asio;
using common::buf::Task;

// One TLS record carries at most this much plaintext; small gathered buffers are packed into
// records of this size rather than one record each.
constexpr std::size_t kRecordPayload = 16 * 1024;
// The most one write seals before sending: four full records.
constexpr std::size_t kWriteBatch = 4 * kRecordPayload;
// How much ciphertext one read of the connection below may bring in: several records.
constexpr std::size_t kReadAhead = 4 * (kRecordPayload + 256);
// Room for the records of one write as they leave, headers and tags included.
constexpr std::size_t kSealedBatch = 4 * (kRecordPayload + 256);

Error Eof() { return common::errors::Sentinel(common::errors::Errc::eof); }
bool IsEnd(const Error& err) { return common::errors::Is(err, common::errors::Errc::eof); }

// The first reason OpenSSL queued for the failure, then a clean queue for the next call.
std::string TakeReason() {
  std::string reason;
  const unsigned long code = ERR_peek_error();
  if (code != 0) {
    const char* text = ERR_reason_error_string(code);
    reason = text != nullptr ? text : "error " + std::to_string(ERR_GET_REASON(code));
  }
  ERR_clear_error();
  return reason;
}

class TlsConnection final : public Connection,
                            public TlsSession,
                            public common::buf::ScatterReader,
                            public common::buf::ReadinessSource,
                            public common::buf::GatherWriter {
 public:
  TlsConnection(ConnectionPtr next, SSL_CTX* ctx, std::shared_ptr<TlsConfig> config)
      : next_(std::move(next)),
        readiness_(dynamic_cast<common::buf::ReadinessSource*>(next_.get())),
        ssl_(SSL_new(ctx)),
        config_(std::move(config)) {
    BIO* bio = BIO_new(LowerMethod());
    BIO_set_data(bio, this);
    SSL_set_bio(ssl_, bio, bio);
    SSL_set_app_data(ssl_, this);
    // A peer that ends without close_notify ends the stream like any other; renegotiation would
    // make a write wait for a read.
    SSL_set_options(ssl_, SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_RENEGOTIATION);
    SSL_set_read_ahead(ssl_, 1);
    // OpenSSL's record buffers go back while nothing waits in them, so idle sessions stay small.
    SSL_set_mode(ssl_, SSL_MODE_RELEASE_BUFFERS);
    SSL_set_default_read_buffer_len(ssl_, kReadAhead);
  }
  ~TlsConnection() override { SSL_free(ssl_); }
  TlsConnection(const TlsConnection&) = delete;
  TlsConnection& operator=(const TlsConnection&) = delete;

  SSL* Native() { return ssl_; }

  Task<Result<void>> Handshake(bool client) {
    if (client) {
      SSL_set_connect_state(ssl_);
    } else {
      SSL_set_accept_state(ssl_);
    }
    // A peer that stalls mid-handshake must not hold the connection for ever.
    (void)next_->SetReadDeadline(std::chrono::steady_clock::now() + kHandshakeTimeout);
    Result<void> result;
    for (;;) {
      ERR_clear_error();
      const int r = SSL_do_handshake(ssl_);
      const int err = r == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl_, r);
      // Sent even when the handshake failed: it may be the alert that tells the peer why.
      auto sent = co_await Flush();
      if (err != SSL_ERROR_NONE && err != SSL_ERROR_WANT_READ) {
        result = unexpected(DescribeHandshakeFailure());
        break;
      }
      if (!sent) {
        result = unexpected(NewError("TLS handshake failed").Base(std::move(sent.error())));
        break;
      }
      if (err == SSL_ERROR_NONE) break;
      if (auto in = co_await WaitLower(); !in) {
        result = unexpected(NewError("TLS handshake failed").Base(std::move(in.error())));
        break;
      }
    }
    (void)next_->SetReadDeadline(std::nullopt);
    co_return result;
  }

  Task<Result<std::size_t>> Read(std::span<std::uint8_t> out) override {
    const std::span<std::uint8_t> parts[] = {out};
    co_return co_await ReadV(parts);
  }

  Task<Result<std::size_t>> ReadV(std::span<const std::span<std::uint8_t>> parts) override {
    for (;;) {
      auto n = TryReadV(parts);
      if (!n || *n > 0) co_return n;
      if (auto ready = co_await WaitReadable(); !ready) co_return unexpected(std::move(ready.error()));
    }
  }

  // Deciphers what the session holds and what the connection below has now, as many records as
  // fit; 0 when a whole record is not there yet.
  Result<std::size_t> TryReadV(std::span<const std::span<std::uint8_t>> parts) override {
    if (read_end_) return unexpected(*read_end_);
    std::size_t total = 0;
    for (const auto& part : parts) {
      std::size_t offset = 0;
      while (offset < part.size()) {
        std::size_t n = 0;
        ERR_clear_error();
        if (SSL_read_ex(ssl_, part.data() + offset, part.size() - offset, &n) == 1) {
          offset += n;
          total += n;
          continue;
        }
        const int err = SSL_get_error(ssl_, 0);
        if (err == SSL_ERROR_WANT_READ) {
          starved_ = true;
          return total;
        }
        // The bytes before the end go out first; the end is given by the next read.
        read_end_ = ReadFailure(err);
        if (total > 0) return total;
        return unexpected(*read_end_);
      }
    }
    return total;
  }

  // Waits on the connection below only when the last read took all it had: records read ahead
  // may sit in the session undeciphered while the socket is quiet.
  Task<Result<void>> WaitReadable() override {
    if (read_end_ || !starved_) co_return Result<void>{};
    auto ready = co_await WaitLower();
    starved_ = false;
    co_return ready;
  }

  Task<Result<std::size_t>> Write(std::span<const std::uint8_t> bytes) override {
    co_return co_await Seal(bytes.first(std::min(bytes.size(), kWriteBatch)));
  }

  // Small buffers are packed into full records: a record per buffer would cost its own header,
  // tag and system call.
  Task<Result<std::size_t>> WriteV(std::span<const std::span<const std::uint8_t>> parts) override {
    if (parts.empty()) co_return 0;
    if (parts.size() == 1 || parts.front().size() >= kRecordPayload) co_return co_await Write(parts.front());
    std::vector<std::uint8_t> packed;
    packed.reserve(kWriteBatch);
    for (const auto& part : parts) {
      const std::size_t take = std::min(part.size(), kWriteBatch - packed.size());
      packed.insert(packed.end(), part.begin(), part.begin() + static_cast<std::ptrdiff_t>(take));
      if (packed.size() == kWriteBatch) break;
    }
    co_return co_await Seal(packed);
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

  std::optional<common::net::Address> HandshakeAddress() const override {
    const char* name = SSL_get_servername(ssl_, TLSEXT_NAMETYPE_host_name);
    if (name == nullptr || *name == '\0') return std::nullopt;
    return common::net::ParseAddress(name);
  }
  bool Resumed() const override { return SSL_session_reused(ssl_) == 1; }

  // The certificates the peer sent, leaf first, in DER.
  std::vector<std::vector<std::uint8_t>> PeerChain(bool server_side) {
    std::vector<std::vector<std::uint8_t>> ders;
    if (server_side) {
      if (X509* leaf = SSL_get0_peer_certificate(ssl_)) ders.push_back(DerOf(leaf));
    }
    if (STACK_OF(X509)* chain = SSL_get_peer_cert_chain(ssl_)) {
      for (int i = 0; i < sk_X509_num(chain); ++i) ders.push_back(DerOf(sk_X509_value(chain, i)));
    }
    return ders;
  }

  // Where a client's new session is kept for resumption; empty keeps none.
  void SetSessionKey(std::string key) { session_key_ = std::move(key); }
  const std::string& session_key() const { return session_key_; }

 private:
  static TlsConnection& Of(BIO* bio) { return *static_cast<TlsConnection*>(BIO_get_data(bio)); }

  static int BioRead(BIO* bio, char* out, int len) {
    auto& self = Of(bio);
    BIO_clear_retry_flags(bio);
    if (len <= 0) return 0;
    const auto want = static_cast<std::size_t>(len);
    if (self.in_begin_ < self.in_end_) {
      const std::size_t n = std::min(want, self.in_end_ - self.in_begin_);
      std::memcpy(out, self.in_.get() + self.in_begin_, n);
      self.in_begin_ += n;
      if (self.in_begin_ == self.in_end_) self.in_.reset();  // a quiet connection holds no buffer
      return static_cast<int>(n);
    }
    if (self.lower_end_) return IsEnd(*self.lower_end_) ? 0 : -1;
    if (self.readiness_ != nullptr) {
      const std::span<std::uint8_t> part(reinterpret_cast<std::uint8_t*>(out), want);
      auto n = self.readiness_->TryReadV(std::span<const std::span<std::uint8_t>>(&part, 1));
      if (!n) {
        self.lower_end_ = std::move(n.error());
        return IsEnd(*self.lower_end_) ? 0 : -1;
      }
      if (*n > 0) return static_cast<int>(*n);
    }
    BIO_set_retry_read(bio);
    return -1;
  }

  static int BioWrite(BIO* bio, const char* bytes, int len) {
    auto& self = Of(bio);
    BIO_clear_retry_flags(bio);
    if (len <= 0) return 0;
    if (self.out_.capacity() == 0) self.out_.reserve(kSealedBatch);
    self.out_.insert(self.out_.end(), bytes, bytes + len);
    return len;
  }

  static long BioCtrl(BIO* bio, int cmd, long, void*) {
    switch (cmd) {
      case BIO_CTRL_FLUSH:
        return 1;  // sent by Flush after the call
      case BIO_CTRL_PENDING: {
        const auto& self = Of(bio);
        return static_cast<long>(self.in_end_ - self.in_begin_);
      }
      case BIO_CTRL_WPENDING:
        return static_cast<long>(Of(bio).out_.size());
      default:
        return 0;
    }
  }

  static BIO_METHOD* LowerMethod() {
    static BIO_METHOD* const method = [] {
      BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "zerran connection");
      BIO_meth_set_read(m, &BioRead);
      BIO_meth_set_write(m, &BioWrite);
      BIO_meth_set_ctrl(m, &BioCtrl);
      BIO_meth_set_create(m, [](BIO* b) {
        BIO_set_init(b, 1);
        return 1;
      });
      return m;
    }();
    return method;
  }

  // Until the connection below has something for the BIO: readable when it is a socket, else one
  // waiting read into the input buffer. The end of the stream is left for the BIO to report.
  Task<Result<void>> WaitLower() {
    if (lower_end_ || in_begin_ < in_end_) co_return Result<void>{};
    if (readiness_ != nullptr) co_return co_await readiness_->WaitReadable();
    auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kReadAhead);
    auto n = co_await next_->Read(std::span(buffer.get(), kReadAhead));
    if (!n) {
      if (IsEnd(n.error())) {
        lower_end_ = std::move(n.error());
        co_return Result<void>{};
      }
      // A timeout leaves the stream usable; any other failure ends it.
      if (!common::errors::Is(n.error(), common::errors::Errc::read_timeout)) lower_end_ = n.error();
      co_return unexpected(std::move(n.error()));
    }
    in_ = std::move(buffer);
    in_begin_ = 0;
    in_end_ = *n;
    co_return Result<void>{};
  }

  // Sends what OpenSSL wrote. Only the writing side and the handshake call this, one at a time;
  // what a read makes OpenSSL write (the alert of a failed read) goes out with the next write.
  Task<Result<void>> Flush() {
    if (write_end_) co_return unexpected(*write_end_);
    while (!out_.empty()) {
      std::swap(out_, sending_);
      out_.clear();
      std::span<const std::uint8_t> rest(sending_);
      while (!rest.empty()) {
        auto n = co_await next_->Write(rest);
        if (!n) {
          write_end_ = n.error();
          co_return unexpected(std::move(n.error()));
        }
        rest = rest.subspan(std::min(*n, rest.size()));
      }
    }
    // Sent buffers are let go: a connection between writes holds none.
    out_ = {};
    sending_ = {};
    co_return Result<void>{};
  }

  Task<Result<std::size_t>> Seal(std::span<const std::uint8_t> bytes) {
    if (write_end_) co_return unexpected(*write_end_);
    if (bytes.empty()) co_return 0;
    std::size_t n = 0;
    ERR_clear_error();
    if (SSL_write_ex(ssl_, bytes.data(), bytes.size(), &n) != 1) {
      write_end_ = WriteFailure(SSL_get_error(ssl_, 0));
      co_return unexpected(*write_end_);
    }
    if (auto sent = co_await Flush(); !sent) co_return unexpected(std::move(sent.error()));
    co_return n;
  }

  // The connection's own failure when there was one, else the certificate check's or the
  // library's account of what went wrong.
  Error DescribeHandshakeFailure() {
    const long verify = SSL_get_verify_result(ssl_);
    const std::string reason = TakeReason();
    if (verify != X509_V_OK) return NewError("certificate verify failed: ", X509_verify_cert_error_string(verify));
    if (lower_end_ && !IsEnd(*lower_end_)) return NewError("TLS handshake failed").Base(*lower_end_);
    if (lower_end_) return NewError("TLS handshake failed: the peer closed the connection");
    if (!reason.empty()) return NewError("TLS handshake failed: ", reason);
    return NewError("TLS handshake failed");
  }

  Error ReadFailure(int err) {
    const std::string reason = TakeReason();
    if (err == SSL_ERROR_ZERO_RETURN) return Eof();
    if (lower_end_) return *lower_end_;
    if (err == SSL_ERROR_SYSCALL && reason.empty()) return Eof();
    return NewError("tls: ", reason.empty() ? "read failed" : reason);
  }

  Error WriteFailure(int err) {
    const std::string reason = TakeReason();
    if (err == SSL_ERROR_WANT_READ) return NewError("tls: the peer asked for a renegotiation");
    return NewError("tls: ", reason.empty() ? "write failed" : reason);
  }

  ConnectionPtr next_;
  common::buf::ReadinessSource* readiness_;  // next_ seen as a socket, when it is one
  SSL* ssl_;
  std::shared_ptr<TlsConfig> config_;  // the contexts outlive the session
  std::string session_key_;

  // Read from next_ by a waiting read, not yet taken by OpenSSL: bytes in_begin_ to in_end_.
  std::unique_ptr<std::uint8_t[]> in_;
  std::size_t in_begin_ = 0;
  std::size_t in_end_ = 0;
  std::optional<Error> lower_end_;  // how the connection below ended
  std::optional<Error> read_end_;   // how the TLS stream ended, given to every later read
  bool starved_ = false;            // the last read wanted more than the connection below had

  std::vector<std::uint8_t> out_;      // written by OpenSSL, not yet sent
  std::vector<std::uint8_t> sending_;  // being sent
  std::optional<Error> write_end_;
};

// OpenSSL hands each new client session here; the connection knows where it is kept.
int KeepClientSession(SSL* ssl, SSL_SESSION* session) {
  auto* conn = static_cast<TlsConnection*>(SSL_get_app_data(ssl));
  if (conn != nullptr && !conn->session_key().empty()) SharedClientSessions().Put(conn->session_key(), session);
  return 0;  // the cache took a reference of its own
}

}  // namespace

void EnableClientSessionCache(SSL_CTX* ctx) {
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_new_cb(ctx, &KeepClientSession);
}

asio::awaitable<Result<ConnectionPtr>> TlsConfig::Client(ConnectionPtr conn, ClientOptions options) {
  auto tls = std::make_shared<TlsConnection>(std::move(conn), client_->native_handle(), shared_from_this());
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
  if (session_resumption_) {
    // Sessions are kept per configuration as well as per server: a session verified under one
    // configuration's roots and pins must not stand in for the check of another.
    std::string key = std::to_string(serial_) + " " + (name.empty() && ip ? ip->to_string() : name);
    if (auto session = SharedClientSessions().Get(key)) SSL_set_session(native, session.get());
    tls->SetSessionKey(std::move(key));
  }
  if (auto done = co_await tls->Handshake(true); !done) {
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
  auto tls = std::make_shared<TlsConnection>(std::move(conn), server_->native_handle(), shared_from_this());
  if (auto done = co_await tls->Handshake(false); !done) {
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
