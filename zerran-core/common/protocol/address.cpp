/*
 * Encodes and decodes an address with its port, in a layout set by options. NewAddressParser
 * applies the options to a fresh serializer, filling the two lookup tables, the field order and
 * the optional type transform; the read and write methods are const and leave these as they are.
 * ReadAddressPort takes the fields from a stream and ParseAddressPort from memory, both sharing
 * FamilyOf, DecodeDomain and DecodePort. The two decoders walk the same layout separately, so a
 * change to the format has to be made in both and in WriteAddressPort.
 */
#include "zerran-core/common/protocol/address.h"

#include <string>

#include "zerran-core/common/protocol/errors.h"

namespace zerran::common::protocol {
namespace {

bool IsDomainChar(char c) {
  // Explicit ASCII ranges keep the result independent of the locale.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

// A name field may carry an IP literal; otherwise only the characters of host names are allowed.
Result<net::Address> DecodeDomain(std::span<const std::uint8_t> bytes) {
  std::string domain(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (domain.empty()) return unexpected(NewError("invalid domain name: ", domain));
  // Only text starting with a digit or '[' is tried as an IP. If that gives none, the text goes on
  // to the character check, where brackets and colons are refused.
  if (domain[0] == '[' || (domain[0] >= '0' && domain[0] <= '9')) {
    net::Address a = net::ParseAddress(domain);
    if (a.Family().IsIP()) return a;
  }
  for (const char c : domain) {
    if (!IsDomainChar(c)) return unexpected(NewError("invalid domain name: ", domain));
  }
  return net::DomainAddress(std::move(domain));
}

// High byte first: 01 BB gives 443. The span must hold at least two bytes.
net::Port DecodePort(std::span<const std::uint8_t> two) { return static_cast<net::Port>(two[0] << 8 | two[1]); }

}  // namespace

AddressOption AddressFamilyByte(std::uint8_t type, net::AddressFamily family) {
  return {[type, family](AddressSerializer& s) {
    // Settings outside either table are ignored, which keeps both index operations below in range.
    if (type >= s.family_of_byte_.size() || family.value >= s.byte_of_family_.size()) return;
    s.family_of_byte_[type] = family;
    // Two type bytes may map to one family: both are then accepted when reading, and the one set
    // last is written.
    s.byte_of_family_[family.value] = type;
  }};
}

AddressOption PortThenAddress() {
  return {[](AddressSerializer& s) { s.port_first_ = true; }};
}

AddressOption WithAddressTypeParser(AddressTypeParser f) {
  return {[f = std::move(f)](AddressSerializer& s) { s.type_parser_ = f; }};
}

AddressSerializer NewAddressParser(std::initializer_list<AddressOption> options) {
  AddressSerializer s;
  // Options run in list order, so a later one overrides an earlier one for the same entry.
  for (const auto& o : options) o.apply(s);
  return s;
}

Result<net::AddressFamily> AddressSerializer::FamilyOf(std::uint8_t type) const {
  // The transform comes before the range check, so its result is what gets looked up and what the
  // error shows. One that keeps the low four bits would turn 0x41 into 1.
  if (type_parser_) type = type_parser_(type);
  if (type >= family_of_byte_.size() || !family_of_byte_[type]) {
    return unexpected(NewError("unknown address type: ", type));
  }
  return *family_of_byte_[type];
}

buf::Task<Result<AddressPort>> AddressSerializer::ReadAddressPort(buf::Buffer* buffer, buf::ByteReader& reader) const {
  // Lives in the coroutine frame, so it survives the suspensions while reading.
  buf::Buffer own;
  if (buffer == nullptr) {
    own = buf::Buffer::New();
    buffer = &own;
  }
  AddressPort out;
  if (port_first_) {
    // The caller's buffer may already hold data, so each field is located by the length before its
    // read, not from offset 0.
    const std::int32_t at = buffer->Len();
    if (auto r = co_await buffer->ReadFullFrom(reader, 2); !r) co_return unexpected(std::move(r.error()));
    out.port = DecodePort(buffer->BytesRange(at, at + 2));
  }
  std::int32_t at = buffer->Len();
  if (auto r = co_await buffer->ReadFullFrom(reader, 1); !r) co_return unexpected(std::move(r.error()));
  auto family = FamilyOf(buffer->Byte(at));
  if (!family) co_return unexpected(std::move(family.error()));

  std::int32_t size = 0;
  if (family->IsIPv4()) {
    size = 4;
  } else if (family->IsIPv6()) {
    size = 16;
  } else {
    // A domain carries a length byte of its own, so it is at most 255 bytes long.
    at = buffer->Len();
    if (auto r = co_await buffer->ReadFullFrom(reader, 1); !r) co_return unexpected(std::move(r.error()));
    size = buffer->Byte(at);
  }
  at = buffer->Len();
  // Size 0 occurs only for an empty domain, which DecodeDomain then refuses.
  if (size > 0) {
    if (auto r = co_await buffer->ReadFullFrom(reader, size); !r) co_return unexpected(std::move(r.error()));
  }
  const auto field = buffer->BytesRange(at, at + size);
  if (family->IsDomain()) {
    auto a = DecodeDomain(field);
    if (!a) co_return unexpected(std::move(a.error()));
    out.address = std::move(*a);
  } else {
    out.address = net::IPAddress(field);
  }

  if (!port_first_) {
    at = buffer->Len();
    if (auto r = co_await buffer->ReadFullFrom(reader, 2); !r) co_return unexpected(std::move(r.error()));
    out.port = DecodePort(buffer->BytesRange(at, at + 2));
  }
  co_return out;
}

Result<AddressPort> AddressSerializer::ParseAddressPort(std::span<const std::uint8_t> bytes,
                                                        std::size_t& consumed) const {
  std::size_t pos = 0;
  auto take = [&](std::size_t n) -> Result<std::span<const std::uint8_t>> {
    // pos never passes the end, so the subtraction cannot wrap around.
    if (bytes.size() - pos < n) {
      // As a stream reader reports it: nothing left for this field is the end, part of it is a cut.
      return unexpected(errors::Sentinel(pos == bytes.size() ? errors::Errc::eof : errors::Errc::unexpected_eof));
    }
    auto part = bytes.subspan(pos, n);
    pos += n;
    return part;
  };

  AddressPort out;
  if (port_first_) {
    auto p = take(2);
    if (!p) return unexpected(std::move(p.error()));
    out.port = DecodePort(*p);
  }
  auto type = take(1);
  if (!type) return unexpected(std::move(type.error()));
  auto family = FamilyOf((*type)[0]);
  if (!family) return unexpected(std::move(family.error()));
  std::size_t size = 0;
  if (family->IsIPv4()) {
    size = 4;
  } else if (family->IsIPv6()) {
    size = 16;
  } else {
    auto len = take(1);
    if (!len) return unexpected(std::move(len.error()));
    size = (*len)[0];
  }
  auto field = take(size);
  if (!field) return unexpected(std::move(field.error()));
  if (family->IsDomain()) {
    auto a = DecodeDomain(*field);
    if (!a) return unexpected(std::move(a.error()));
    out.address = std::move(*a);
  } else {
    out.address = net::IPAddress(*field);
  }
  if (!port_first_) {
    auto p = take(2);
    if (!p) return unexpected(std::move(p.error()));
    out.port = DecodePort(*p);
  }
  // Set only on success; a failed parse leaves the caller's value untouched. An IPv4 entry gives 2
  // + 1 + 4 = 7.
  consumed = pos;
  return out;
}

std::size_t AddressSerializer::EncodedLength(const net::Address& address) const {
  const auto f = address.Family();
  // Port, type byte, then the address; a domain adds its length byte, so "example.com" takes 2 + 1
  // + 1 + 11 = 15.
  return 2 + 1 + (f.IsIPv4() ? 4 : f.IsIPv6() ? 16 : 1 + address.Domain().size());
}

Result<void> AddressSerializer::WriteAddressPort(buf::Buffer& out, const net::Address& address, net::Port port) const {
  const auto family = address.Family();
  // The bounds test must come first, as the family value indexes the table; a family with no
  // configured type byte is refused too.
  if (family.value >= byte_of_family_.size() || !byte_of_family_[family.value]) {
    return unexpected(NewError("unknown address family ", family.value));
  }
  // The length has to fit in one byte.
  if (family.IsDomain() && address.Domain().size() > 255) {
    return unexpected(NewError("Super long domain is not supported: ", address.Domain()));
  }
  const std::size_t need = EncodedLength(address);
  // All checks come before the first write, so a refused address leaves the buffer unchanged, and
  // the byte writes below can ignore their results because the room is known.
  if (static_cast<std::size_t>(buf::Size - out.End()) < need) {
    return unexpected(NewError("no room for the address: ", need, " bytes"));
  }
  const std::uint8_t port_bytes[2] = {static_cast<std::uint8_t>(port >> 8), static_cast<std::uint8_t>(port)};
  if (port_first_) out.Write(port_bytes);
  (void)out.WriteByte(*byte_of_family_[family.value]);
  if (family.IsDomain()) {
    const auto& d = address.Domain();
    (void)out.WriteByte(static_cast<std::uint8_t>(d.size()));
    out.WriteString(d);
  } else {
    out.Write(address.IPBytes());
  }
  if (!port_first_) out.Write(port_bytes);
  return {};
}

}  // namespace zerran::common::protocol
