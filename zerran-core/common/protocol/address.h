#pragma once
// The address-and-port wire codec. Each protocol configures its own type bytes and field order:
//   VMess and the multiplexer: 1 IPv4, 2 domain, 3 IPv6, port first;
//   SOCKS: 1 IPv4, 3 domain, 4 IPv6, address first.
#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>

#include "zerran-core/common/buf/buffer.h"
#include "zerran-core/common/buf/io.h"
#include "zerran-core/common/net/address.h"
#include "zerran-core/common/net/port.h"

namespace zerran::common::protocol {

struct AddressPort {
  net::Address address;
  net::Port port = 0;
};

using AddressTypeParser = std::function<std::uint8_t(std::uint8_t)>;

// One setting of the codec; see the option functions below.
struct AddressOption {
  std::function<void(class AddressSerializer&)> apply;
};

// Maps the wire type byte (below 16) and the family to each other, both ways.
AddressOption AddressFamilyByte(std::uint8_t type, net::AddressFamily family);
// The port goes before the address (it goes after it otherwise).
AddressOption PortThenAddress();
// Each type byte read is transformed by f before it is looked up.
AddressOption WithAddressTypeParser(AddressTypeParser f);

class AddressSerializer {
 public:
  // Reads the port and address, in the configured order, appending the bytes to buffer (a pooled
  // Buffer of its own when buffer is null). Short input fails with the reader's error.
  buf::Task<Result<AddressPort>> ReadAddressPort(buf::Buffer* buffer, buf::ByteReader& reader) const;
  // The same from bytes in memory; `consumed` gets the length of the encoded field.
  Result<AddressPort> ParseAddressPort(std::span<const std::uint8_t> bytes, std::size_t& consumed) const;
  // Appends the port and address in the configured order.
  Result<void> WriteAddressPort(buf::Buffer& out, const net::Address& address, net::Port port) const;

 private:
  friend AddressOption AddressFamilyByte(std::uint8_t, net::AddressFamily);
  friend AddressOption PortThenAddress();
  friend AddressOption WithAddressTypeParser(AddressTypeParser);

  Result<net::AddressFamily> FamilyOf(std::uint8_t type) const;
  std::size_t EncodedLength(const net::Address& address) const;

  std::array<std::optional<net::AddressFamily>, 16> family_of_byte_{};
  std::array<std::optional<std::uint8_t>, 3> byte_of_family_{};
  bool port_first_ = false;
  AddressTypeParser type_parser_;
};

AddressSerializer NewAddressParser(std::initializer_list<AddressOption> options);

}  // namespace zerran::common::protocol
