/*
 * Converts between SOCKS 5 datagrams and bare payloads. Decoding strips the header from the Buffer
 * in place and returns it as a request; encoding copies header and payload into a new Buffer. The
 * reader and writer put these two around a byte source and sink, so code that moves MultiBuffers
 * handles payload alone.
 */
#include "zerran-core/proxy/socks/udp_packet.h"

#include <array>

#include "zerran-core/common/buf/reader.h"
#include "zerran-core/proxy/socks/errors.h"
#include "zerran-core/proxy/socks/handshake.h"

namespace zerran::proxy::socks {
namespace {

namespace buf = common::buf;
using common::protocol::RequestHeader;

}  // namespace

Result<RequestHeader> DecodeUDPPacket(buf::Buffer& packet) {
  // Three fixed bytes and the address type come first, so 4 bytes or fewer cannot hold an address.
  // The check also keeps the read of byte 2 in bounds.
  if (packet.Len() <= 4) return unexpected(NewError("insufficient length of packet."));
  if (packet.Byte(2) != 0x00) return unexpected(NewError("discarding fragmented payload."));
  packet.Advance(3);
  std::size_t consumed = 0;
  // For an IPv4 destination the parser consumes 7 bytes (type, 4 of address, 2 of port), so the
  // payload starts at offset 3 + 7 = 10.
  auto destination = AddressParser().ParseAddressPort(packet.Bytes(), consumed);
  if (!destination) return unexpected(NewError("failed to read UDP header").Base(std::move(destination.error())));
  packet.Advance(static_cast<std::int32_t>(consumed));
  RequestHeader request;
  request.version = kSocks5Version;
  request.command = common::protocol::RequestCommand::UDP;
  request.address = std::move(destination->address);
  request.port = destination->port;
  return request;
}

Result<buf::Buffer> EncodeUDPPacket(const RequestHeader& request, std::span<const std::uint8_t> payload) {
  auto packet = buf::Buffer::New();
  const std::array<std::uint8_t, 3> head{0x00, 0x00, 0x00};
  packet.Write(head);
  if (auto r = AddressParser().WriteAddressPort(packet, request.address, request.port); !r) {
    return unexpected(std::move(r.error()));
  }
  packet.Write(payload);
  return packet;
}

buf::Task<Result<buf::MultiBuffer>> UDPReader::ReadMultiBuffer() {
  auto packet = co_await buf::ReadBuffer(*reader_);
  if (!packet) co_return unexpected(std::move(packet.error()));
  // The decoded header is dropped here, and a malformed datagram ends the call with an error
  // instead of being skipped.
  if (auto header = DecodeUDPPacket(*packet); !header) co_return unexpected(std::move(header.error()));
  buf::MultiBuffer mb;
  mb.push_back(std::move(*packet));
  co_return mb;
}

buf::Task<Result<void>> UDPWriter::WriteMultiBuffer(buf::MultiBuffer mb) {
  for (auto& b : mb) {
    auto packet = EncodeUDPPacket(request_, b.Bytes());
    // The payload has been copied into the packet, so its Buffer goes back before the write
    // suspends.
    b.Release();
    if (!packet) co_return unexpected(std::move(packet.error()));
    if (auto w = co_await writer_->Write(packet->Bytes()); !w) co_return unexpected(std::move(w.error()));
  }
  co_return Result<void>{};
}

}  // namespace zerran::proxy::socks
