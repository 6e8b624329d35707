#pragma once
// What a TLS connection tells besides its bytes. The connections that TlsConfig's handshakes
// return offer it; find it with a dynamic_cast of the connection.
#include <openssl/ssl.h>

#include <optional>

#include "zerran-core/common/net/address.h"

namespace zerran::transport::internet::tls {

class TlsSession {
 public:
  virtual ~TlsSession() = default;
  // The server name the client asked for in its hello, as an address; none when it sent none.
  // The handshake is complete when the connection is handed out, so this never waits.
  virtual std::optional<common::net::Address> HandshakeAddress() const = 0;
  // Whether the handshake resumed an earlier session instead of making a new one.
  virtual bool Resumed() const = 0;
};

// Makes the client context keep its new sessions in the process-wide client session cache.
void EnableClientSessionCache(SSL_CTX* ctx);

}  // namespace zerran::transport::internet::tls
