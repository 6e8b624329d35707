#pragma once
// The protocol-neutral request and response headers that a client protocol fills and encodes, and
// the security (body protection) choice they carry.
#include <cstdint>
#include <optional>

#include "zerran-core/common/net/address.h"
#include "zerran-core/common/net/destination.h"
#include "zerran-core/common/net/port.h"
#include "zerran-core/common/protocol/headers.pb.h"
#include "zerran-core/common/protocol/user.h"

namespace zerran::common::protocol {

using SecurityType = ::zerran::core::common::protocol::SecurityType;

enum class RequestCommand : std::uint8_t { TCP = 0x01, UDP = 0x02, Mux = 0x03 };

enum class TransferType { Stream, Packet };

inline TransferType TransferTypeOf(RequestCommand c) {
  return c == RequestCommand::UDP ? TransferType::Packet : TransferType::Stream;
}

// Request option bits; the others stay 0.
struct RequestOption {
  std::uint8_t bits = 0;

  static constexpr std::uint8_t ChunkStream = 0x01;
  static constexpr std::uint8_t ConnectionReuse = 0x02;  // never set by this engine
  static constexpr std::uint8_t ChunkMasking = 0x04;
  static constexpr std::uint8_t GlobalPadding = 0x08;
  static constexpr std::uint8_t AuthenticatedLength = 0x10;

  constexpr bool Has(std::uint8_t bit) const { return (bits & bit) != 0; }
  constexpr void Set(std::uint8_t bit) { bits |= bit; }
  constexpr void Clear(std::uint8_t bit) { bits &= static_cast<std::uint8_t>(~bit); }
};

struct RequestHeader {
  std::uint8_t version = 0;
  RequestCommand command = RequestCommand::TCP;
  RequestOption option;
  SecurityType security = ::zerran::core::common::protocol::UNKNOWN;
  net::Port port = 0;
  net::Address address;
  MemoryUser user;

  // TCP to address:port, or UDP for the UDP command.
  net::Destination Destination() const {
    return command == RequestCommand::UDP ? net::UDPDestination(address, port)
                                          : net::TCPDestination(address, port);
  }
};

// A server's instruction to use another account.
struct CommandSwitchAccount {
  net::Address host;  // may be absent
  net::Port port = 0;
  std::array<std::uint8_t, 16> id{};
  std::uint32_t level = 0;
  std::uint16_t alter_ids = 0;
  std::uint8_t valid_min = 0;
};

struct ResponseHeader {
  static constexpr std::uint8_t OptionConnectionReuse = 0x01;

  std::uint8_t option = 0;
  std::optional<CommandSwitchAccount> command;
};

}  // namespace zerran::common::protocol
