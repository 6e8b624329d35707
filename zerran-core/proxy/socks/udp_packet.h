#pragma once
// SOCKS 5 datagrams, both directions: 0x00 0x00 (reserved), the fragment number, the address and
// port, the payload. Fragments are not reassembled: only fragment 0 is accepted.
#include <memory>
#include <span>

#include "zerran-core/common/buf/buffer.h"
#include "zerran-core/common/buf/io.h"
#include "zerran-core/common/protocol/headers.h"

namespace zerran::proxy::socks {

// The header of one datagram (a UDP request for its address and port). The Buffer is advanced
// past the header, so the payload is what is left.
Result<common::protocol::RequestHeader> DecodeUDPPacket(common::buf::Buffer& packet);

// One datagram to or from `request`'s address and port carrying `payload`, in one Buffer; a
// payload that does not fit behind the header is cut at the Buffer's end.
Result<common::buf::Buffer> EncodeUDPPacket(const common::protocol::RequestHeader& request,
                                            std::span<const std::uint8_t> payload);

// Reads one datagram per call from a datagram source and gives its payload.
class UDPReader final : public common::buf::Reader {
 public:
  explicit UDPReader(std::shared_ptr<common::buf::ByteReader> reader) : reader_(std::move(reader)) {}
  common::buf::Task<Result<common::buf::MultiBuffer>> ReadMultiBuffer() override;

 private:
  std::shared_ptr<common::buf::ByteReader> reader_;
};

// Sends each Buffer it is given as one datagram for a fixed request.
class UDPWriter final : public common::buf::Writer {
 public:
  UDPWriter(common::protocol::RequestHeader request, std::shared_ptr<common::buf::ByteWriter> writer)
      : request_(std::move(request)), writer_(std::move(writer)) {}
  common::buf::Task<Result<void>> WriteMultiBuffer(common::buf::MultiBuffer mb) override;

 private:
  common::protocol::RequestHeader request_;
  std::shared_ptr<common::buf::ByteWriter> writer_;
};

}  // namespace zerran::proxy::socks
