/*
 * Builds the table that maps the address type bytes of the request header to address families.
 */
#include "zerran-core/proxy/vmess/encoding/address.h"

namespace zerran::proxy::vmess::encoding {

const common::protocol::AddressSerializer& VMessAddressParser() {
  namespace protocol = common::protocol;
  // Built on the first call and kept until the program ends, so callers may hold the reference.
  static const protocol::AddressSerializer parser = protocol::NewAddressParser({
      protocol::AddressFamilyByte(0x01, common::net::AddressFamilyIPv4),
      protocol::AddressFamilyByte(0x02, common::net::AddressFamilyDomain),
      protocol::AddressFamilyByte(0x03, common::net::AddressFamilyIPv6),
      protocol::PortThenAddress(),
  });
  return parser;
}

}  // namespace zerran::proxy::vmess::encoding
