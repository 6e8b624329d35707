#pragma once
// A loopback HTTPS origin with a self-signed certificate made for it by the openssl command, so
// that a client can check the certificate end to end (curl --cacert) through a CONNECT tunnel.
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace zerran::testing {

class TlsOrigin {
 public:
  TlsOrigin();
  ~TlsOrigin();
  // False when the certificate could not be made or loaded; error() tells why.
  bool ok() const { return port_ != 0; }
  const std::string& error() const { return error_; }
  std::uint16_t port() const { return port_; }
  // The certificate (for 127.0.0.1) a client should trust.
  const std::string& certificate() const { return cert_; }

 private:
  std::string dir_;
  std::string cert_;
  std::string error_;
  std::uint16_t port_ = 0;
  boost::asio::io_context io_;
  std::thread thread_;
};

}  // namespace zerran::testing
