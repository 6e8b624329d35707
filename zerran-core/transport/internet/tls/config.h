#pragma once
// TLS settings in working form: one client and one server context built from the settings record,
// shared by every connection of the stream settings that carry it. The server picks the presented
// certificate by the name the client asks for, and issues one from a configured authority when it
// has none for that name.
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>

#include "zerran-core/common/errors/errors.h"
#include "zerran-core/common/net/destination.h"
#include "zerran-core/transport/internet/connection.h"
#include "zerran-core/transport/internet/memory_config.h"
#include "zerran-core/transport/internet/tls/certificate.h"

namespace zerran::core::transport::internet::tls {
class Config;
}  // namespace zerran::core::transport::internet::tls

namespace zerran::transport::internet::tls {

using Config = core::transport::internet::tls::Config;

inline constexpr std::string_view kSecurityType = "zerran.core.transport.internet.tls.Config";

// How long a handshake may take before the connection is given up.
inline constexpr std::chrono::seconds kHandshakeTimeout{8};

struct ClientOptions {
  // A domain becomes the server name when the settings give none; an IP is checked against the
  // certificate's IP names instead.
  std::optional<common::net::Destination> destination;
  // WebSocket offers "http/1.1" alone when the settings offer nothing.
  bool http1_only = false;
};

class TlsConfig : public std::enable_shared_from_this<TlsConfig> {
 public:
  static Result<std::shared_ptr<TlsConfig>> New(const Config& config);

  // Wraps `conn` and completes the handshake. Failures name the cause: the certificate check
  // ("certificate verify failed: ..."), "peer cert is unrecognized: <hash>", or the connection's.
  boost::asio::awaitable<Result<ConnectionPtr>> Client(ConnectionPtr conn, ClientOptions options);
  boost::asio::awaitable<Result<ConnectionPtr>> Server(ConnectionPtr conn);

  // The server name to send before options apply (the prefix "experiment:8357" removed).
  const std::string& server_name() const { return server_name_; }

  // Picks (or issues) the certificate for a handshake asking for `name`; nullptr when none.
  std::shared_ptr<const KeyPair> CertificateFor(const std::string& name);

  // Whether the pinned hashes accept the chain; "peer cert is unrecognized: <base64>" otherwise.
  Result<void> CheckPinned(std::span<const std::vector<std::uint8_t>> ders) const;

 private:
  TlsConfig() = default;
  Result<void> Build(const Config& config);

  std::unique_ptr<boost::asio::ssl::context> client_;
  std::unique_ptr<boost::asio::ssl::context> server_;
  std::string server_name_;
  bool client_alpn_configured_ = false;
  bool session_resumption_ = false;
  std::uint64_t serial_ = 0;  // tells configurations apart in the shared client session cache
  std::vector<std::vector<std::uint8_t>> pinned_;
  std::vector<Authority> authorities_;
  std::vector<unsigned char> server_alpn_;  // wire form

  mutable std::shared_mutex mu_;  // guards presented_
  std::vector<std::shared_ptr<const KeyPair>> presented_;
};

// The TLS configuration of stream settings; nullptr when they carry no security. Built once per
// settings record and shared. Other security types: "security <type> is not supported by this build".
Result<std::shared_ptr<TlsConfig>> TLSConfigFor(const MemoryStreamConfig& settings);

}  // namespace zerran::transport::internet::tls
