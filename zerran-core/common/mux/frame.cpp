/*
 * Writes frame metadata into a buffer, parses it back and reads the data piece that may follow it.
 * Readers start at a two-byte length: ReadMetadata takes the length and the record, and when the
 * record has the data bit, the caller must take the piece with ReadFrameData or DiscardFrameData
 * before asking for the next metadata. Otherwise data bytes would be taken for a length. Only the
 * reader's position carries over from one call to the next.
 */
#include "zerran-core/common/mux/frame.h"

#include <algorithm>

#include "zerran-core/common/mux/errors.h"
#include "zerran-core/common/protocol/address.h"

namespace zerran::common::mux {
namespace {

const protocol::AddressSerializer& FrameAddressParser() {
  // Built on the first call, then shared by WriteTo and Unmarshal, so both agree on the family
  // bytes and on the port standing before the address.
  static const protocol::AddressSerializer parser = protocol::NewAddressParser({
      protocol::AddressFamilyByte(0x01, net::AddressFamilyIPv4),
      protocol::AddressFamilyByte(0x02, net::AddressFamilyDomain),
      protocol::AddressFamilyByte(0x03, net::AddressFamilyIPv6),
      protocol::PortThenAddress(),
  });
  return parser;
}

std::uint16_t BigEndian16(std::span<const std::uint8_t> b) { return static_cast<std::uint16_t>(b[0] << 8 | b[1]); }

void PutBigEndian16(std::span<std::uint8_t> out, std::uint32_t v) {
  out[0] = static_cast<std::uint8_t>(v >> 8);
  out[1] = static_cast<std::uint8_t>(v);
}

buf::Task<Result<std::uint16_t>> ReadLength(buf::BufferedReader& reader) {
  auto b = buf::Buffer::New();
  if (auto r = co_await b.ReadFullFrom(reader, 2); !r) co_return unexpected(std::move(r.error()));
  co_return BigEndian16(b.Bytes());
}

}  // namespace

Result<void> FrameMetadata::WriteTo(buf::Buffer& out) const {
  const std::int32_t length_at = out.Len();
  out.Extend(2);
  PutBigEndian16(out.Extend(2), session_id);
  (void)out.WriteByte(static_cast<std::uint8_t>(status));
  (void)out.WriteByte(option);
  if (status == SessionStatus::New) {
    switch (target.network) {
      case net::Network::TCP: (void)out.WriteByte(static_cast<std::uint8_t>(TargetNetwork::TCP)); break;
      case net::Network::UDP: (void)out.WriteByte(static_cast<std::uint8_t>(TargetNetwork::UDP)); break;
      // A failure from here on leaves a partial record in out, its length not filled in, so that
      // buffer must not be sent.
      default: return unexpected(NewError("unknown network type: ", target.String()));
    }
    if (auto r = FrameAddressParser().WriteAddressPort(out, target.address, target.port); !r) {
      return unexpected(std::move(r.error()));
    }
  }
  // The length can be filled in only now and leaves out its own two bytes: a Keep record begun at
  // offset 10 ends at 16, so 16 - 10 - 2 = 4.
  PutBigEndian16(out.BytesRange(length_at, length_at + 2), static_cast<std::uint32_t>(out.Len() - length_at - 2));
  return {};
}

Result<FrameMetadata> FrameMetadata::Unmarshal(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 4) return unexpected(NewError("insufficient buffer: ", bytes.size()));
  FrameMetadata meta;
  meta.session_id = BigEndian16(bytes);
  meta.status = static_cast<SessionStatus>(bytes[2]);
  meta.option = bytes[3];
  // An unknown status gets through here as well; RunFrameLoop turns it down.
  if (meta.status != SessionStatus::New) return meta;
  // Four fixed bytes, one for the network, two for the port and at least the address family byte.
  if (bytes.size() < 8) return unexpected(NewError("insufficient buffer: ", bytes.size()));
  net::Network network = net::Network::Unknown;
  switch (static_cast<TargetNetwork>(bytes[4])) {
    case TargetNetwork::TCP: network = net::Network::TCP; break;
    case TargetNetwork::UDP: network = net::Network::UDP; break;
    default: return unexpected(NewError("unknown network type: ", static_cast<int>(bytes[4])));
  }
  std::size_t consumed = 0;
  auto ap = FrameAddressParser().ParseAddressPort(bytes.subspan(5), consumed);
  if (!ap) return unexpected(NewError("failed to parse address and port").Base(std::move(ap.error())));
  meta.target = net::Destination{std::move(ap->address), ap->port, network};
  return meta;
}

buf::Task<Result<FrameMetadata>> ReadMetadata(buf::BufferedReader& reader) {
  auto length = co_await ReadLength(reader);
  if (!length) co_return unexpected(std::move(length.error()));
  if (*length > kMaxMetadataLength) co_return unexpected(NewError("invalid metalen ", *length).AtError());
  auto b = buf::Buffer::New();
  if (*length > 0) {
    if (auto r = co_await b.ReadFullFrom(reader, *length); !r) co_return unexpected(std::move(r.error()));
  }
  co_return FrameMetadata::Unmarshal(b.Bytes());
}

buf::Task<Result<buf::MultiBuffer>> ReadFrameData(buf::BufferedReader& reader, TransferType type) {
  auto length = co_await ReadLength(reader);
  if (!length) co_return unexpected(std::move(length.error()));
  if (type == TransferType::Packet && *length > kMaxPacketLength) {
    co_return unexpected(NewError("packet size too large: ", *length));
  }
  buf::MultiBuffer mb;
  std::int32_t left = *length;
  // A piece one byte longer than buf::Size fills one buffer and puts the last byte in a second;
  // length zero gives an empty result.
  while (left > 0) {
    auto b = buf::Buffer::New();
    const std::int32_t n = std::min(left, buf::Size);
    if (auto r = co_await b.ReadFullFrom(reader, n); !r) co_return unexpected(std::move(r.error()));
    left -= n;
    mb.push_back(std::move(b));
  }
  co_return mb;
}

buf::Task<Result<void>> DiscardFrameData(buf::BufferedReader& reader) {
  // Read as a stream, so that the packet limit does not apply to data that is dropped anyway.
  auto data = co_await ReadFrameData(reader, TransferType::Stream);
  if (!data) co_return unexpected(std::move(data.error()));
  co_return Result<void>{};
}

}  // namespace zerran::common::mux
