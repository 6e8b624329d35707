/*
 * Chooses how a byte source is read as MultiBuffers, and holds the two readers that use one Buffer
 * per call. The three stream factories share PickReader and differ only in the waiting mode, which
 * has an effect only when a ReadVReader is chosen. NewPacketReader skips that choice and keeps
 * datagrams apart.
 */
#include "zerran-core/common/buf/reader.h"

#include "zerran-core/common/buf/errors.h"
#include "zerran-core/common/buf/readv_reader.h"

namespace zerran::common::buf {

namespace {

// How a socket's read meets a stream with nothing to read yet.
enum class Waiting {
  kTryFirst,   // try the read, and wait for readiness (with no Buffer taken) when it finds nothing
  kWaitFirst,  // wait for readiness before the first read
  kInReactor,  // the read itself waits in the reactor, its Buffer in hand
};

std::shared_ptr<Reader> PickReader(std::shared_ptr<ByteReader> reader, Waiting waiting) {
  if (auto r = std::dynamic_pointer_cast<Reader>(reader)) return r;
  // Tested before the scattered read: a datagram source that offers both would otherwise be read
  // as a stream.
  if (dynamic_cast<PacketSource*>(reader.get()) != nullptr) return std::make_shared<PacketReader>(std::move(reader));
  if (auto* source = dynamic_cast<ScatterReader*>(reader.get()); source != nullptr && UseReadV()) {
    // Shares ownership with reader but points at its other base, so the object lives as long as
    // either pointer.
    std::shared_ptr<ScatterReader> scatter(reader, source);
    std::shared_ptr<ReadinessSource> readiness;
    // A source that cannot report readiness leaves the pointer null, and is then read as under
    // kInReactor.
    auto* ready = waiting != Waiting::kInReactor ? dynamic_cast<ReadinessSource*>(reader.get()) : nullptr;
    if (ready != nullptr) readiness = std::shared_ptr<ReadinessSource>(reader, ready);
    return std::make_shared<ReadVReader>(std::move(reader), std::move(scatter), std::move(readiness),
                                         waiting == Waiting::kWaitFirst);
  }
  return std::make_shared<SingleReader>(std::move(reader));
}

}  // namespace

std::shared_ptr<Reader> NewReader(std::shared_ptr<ByteReader> reader) {
  return PickReader(std::move(reader), Waiting::kTryFirst);
}

std::shared_ptr<Reader> NewDialedReader(std::shared_ptr<ByteReader> reader) {
  return PickReader(std::move(reader), Waiting::kWaitFirst);
}

std::shared_ptr<Reader> NewReplyReader(std::shared_ptr<ByteReader> reader) {
  return PickReader(std::move(reader), Waiting::kInReactor);
}

std::shared_ptr<Reader> NewPacketReader(std::shared_ptr<ByteReader> reader) {
  if (auto r = std::dynamic_pointer_cast<Reader>(reader)) return r;
  return std::make_shared<PacketReader>(std::move(reader));
}

Task<Result<Buffer>> ReadBuffer(ByteReader& reader) {
  Buffer b = Buffer::New();
  auto n = co_await b.ReadFrom(reader);
  if (!n) co_return unexpected(std::move(n.error()));
  co_return b;
}

Task<Result<MultiBuffer>> SingleReader::ReadMultiBuffer() {
  auto b = co_await ReadBuffer(*reader_);
  if (!b) co_return unexpected(std::move(b.error()));
  MultiBuffer mb;
  mb.push_back(std::move(*b));
  co_return mb;
}

Task<Result<MultiBuffer>> PacketReader::ReadMultiBuffer() {
  Buffer b = Buffer::New();
  // The same Buffer serves each try, since a further try happens only while it is still empty.
  for (int i = 0; i < kMaxEmptyReads; ++i) {
    auto n = co_await b.ReadFrom(*reader_);
    // Content goes first: a read that left bytes in the Buffer is delivered without looking at its
    // error.
    if (!b.IsEmpty()) {
      MultiBuffer mb;
      mb.push_back(std::move(b));
      co_return mb;
    }
    if (!n) co_return unexpected(std::move(n.error()));
  }
  // Without the bound, a source that keeps giving empty datagrams would hold the caller in this
  // loop.
  co_return unexpected(NewError("Reader returns too many empty payloads."));
}

}  // namespace zerran::common::buf
