#pragma once
// MultiBuffer readers over byte sources, and the choice between them.
#include <cstdint>
#include <memory>

#include "zerran-core/common/buf/io.h"

namespace zerran::common::buf {

// Picks, in order: the source itself when it already is a Reader; a PacketReader for a datagram
// source; a ReadVReader for a socket that reads scattered (when that is enabled, see
// readv_reader.h); otherwise a SingleReader.
std::shared_ptr<Reader> NewReader(std::shared_ptr<ByteReader> reader);
// As NewReader, for a connection just dialed, whose peer has been sent nothing to answer yet: its
// first read waits for readiness rather than trying a read that would find nothing.
std::shared_ptr<Reader> NewDialedReader(std::shared_ptr<ByteReader> reader);
// As NewReader, for an answer that is due at once (to a request just sent): a socket's read waits
// in the reactor with its Buffer in hand, one system call less than waiting for readiness and
// then reading. Not for streams that may stay quiet, which would hold the Buffer meanwhile.
std::shared_ptr<Reader> NewReplyReader(std::shared_ptr<ByteReader> reader);
// One Buffer per read, so datagrams stay whole; a source that already reads MultiBuffers is used
// as it is.
std::shared_ptr<Reader> NewPacketReader(std::shared_ptr<ByteReader> reader);

// One Buffer per call, filled by one read call.
class SingleReader final : public Reader {
 public:
  explicit SingleReader(std::shared_ptr<ByteReader> reader) : reader_(std::move(reader)) {}
  Task<Result<MultiBuffer>> ReadMultiBuffer() override;

 private:
  std::shared_ptr<ByteReader> reader_;
};

// One datagram per call, in one Buffer. Empty datagrams are skipped, up to a bound.
class PacketReader final : public Reader {
 public:
  static constexpr int kMaxEmptyReads = 64;

  explicit PacketReader(std::shared_ptr<ByteReader> reader) : reader_(std::move(reader)) {}
  Task<Result<MultiBuffer>> ReadMultiBuffer() override;

 private:
  std::shared_ptr<ByteReader> reader_;
};

// One Buffer filled by one read call; the Buffer is released when the read fails.
Task<Result<Buffer>> ReadBuffer(ByteReader& reader);

}  // namespace zerran::common::buf
