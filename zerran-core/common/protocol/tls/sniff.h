#pragma once
// Finds the server name in the first TLS record of a connection (the ClientHello).
#include <cstdint>
#include <span>
#include <string>

#include "zerran-core/common/errors/errors.h"

namespace zerran::common::protocol::tls {

class SniffHeader {
 public:
  std::string Protocol() const { return "tls"; }
  std::string Domain() const { return domain; }

  std::string domain;
};

// A handshake record header, then the ClientHello in the record. Errc::no_clue while the record
// is still incomplete; "not TLS header" for other records.
Result<SniffHeader> SniffTLS(std::span<const std::uint8_t> payload);

// Reads the server name of a ClientHello handshake message (type byte and length first) into
// header.domain. Errc::no_clue when the message is cut before its extensions; "not client hello"
// when it is malformed; "not TLS header" when it names no server.
Result<void> ReadClientHello(std::span<const std::uint8_t> data, SniffHeader& header);

}  // namespace zerran::common::protocol::tls
