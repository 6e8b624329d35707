#pragma once
// The server side of the SOCKS 4, 4a and 5 handshakes, on a byte reader and a byte writer so that
// tests and the fuzz target reach it without sockets. The reader is only asked for the bytes the
// handshake needs: whatever the client sent behind its request stays in the reader for the tunnel.
#include <cstdint>
#include <memory>
#include <string>

#include "zerran-core/common/buf/io.h"
#include "zerran-core/common/net/address.h"
#include "zerran-core/common/net/port.h"
#include "zerran-core/common/protocol/address.h"
#include "zerran-core/common/protocol/headers.h"

namespace zerran::core::proxy::socks {
class ServerConfig;
}

namespace zerran::proxy::socks {

inline constexpr std::uint8_t kSocks4Version = 0x04;
inline constexpr std::uint8_t kSocks5Version = 0x05;

inline constexpr std::uint8_t kCmdTCPConnect = 0x01;
inline constexpr std::uint8_t kCmdTCPBind = 0x02;
inline constexpr std::uint8_t kCmdUDPAssociate = 0x03;
// Name-lookup commands some clients send; served as CONNECT.
inline constexpr std::uint8_t kCmdTorResolve = 0xF0;
inline constexpr std::uint8_t kCmdTorResolvePTR = 0xF1;

inline constexpr std::uint8_t kSocks4RequestGranted = 90;
inline constexpr std::uint8_t kSocks4RequestRejected = 91;

inline constexpr std::uint8_t kAuthNotRequired = 0x00;
inline constexpr std::uint8_t kAuthPassword = 0x02;
inline constexpr std::uint8_t kAuthNoMatchingMethod = 0xFF;

inline constexpr std::uint8_t kStatusSuccess = 0x00;
inline constexpr std::uint8_t kStatusCmdNotSupport = 0x07;

// Addresses as SOCKS writes them: 1 IPv4, 3 domain, 4 IPv6, the port behind the address.
const common::protocol::AddressSerializer& AddressParser();

struct UsernamePassword {
  std::string username;
  std::string password;
};

// The user/password sub-negotiation: version (not checked), user name and password, each behind
// its length byte.
common::buf::Task<Result<UsernamePassword>> ReadUsernamePassword(common::buf::ByteReader& reader);

// Bytes up to a NUL, read one at a time so that nothing behind the NUL is taken; the NUL is not
// part of the result. More than a Buffer's worth without one fails with "buffer overrun".
common::buf::Task<Result<std::string>> ReadUntilNull(common::buf::ByteReader& reader);

// One client's handshake with the server's settings.
class ServerSession {
 public:
  // `address` and `port` are the inbound's gateway (where the client reached us); `client_address`
  // is the client's own.
  ServerSession(std::shared_ptr<const core::proxy::socks::ServerConfig> config, common::net::Address address,
                common::net::Port port, common::net::Address client_address);

  // Reads a greeting and request, answers them, and returns the request. A failure has been
  // answered as the protocol wants (when it has an answer) before it comes back.
  common::buf::Task<Result<common::protocol::RequestHeader>> Handshake(common::buf::ByteReader& reader,
                                                                      common::buf::ByteWriter& writer) const;

 private:
  common::buf::Task<Result<common::protocol::RequestHeader>> Handshake4(std::uint8_t command,
                                                                       common::buf::ByteReader& reader,
                                                                       common::buf::ByteWriter& writer) const;
  common::buf::Task<Result<common::protocol::RequestHeader>> Handshake5(std::uint8_t methods,
                                                                       common::buf::ByteReader& reader,
                                                                       common::buf::ByteWriter& writer) const;
  // Method negotiation and, with passwords, the sub-negotiation; the user name ("" without).
  common::buf::Task<Result<std::string>> Auth5(std::uint8_t methods, common::buf::ByteReader& reader,
                                               common::buf::ByteWriter& writer) const;
  bool HasAccount(const UsernamePassword& pair) const;

  std::shared_ptr<const core::proxy::socks::ServerConfig> config_;
  common::net::Address address_;
  common::net::Port port_;
  common::net::Address client_address_;
};

}  // namespace zerran::proxy::socks
