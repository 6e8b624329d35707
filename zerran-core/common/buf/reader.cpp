#include "zerran-core/common/buf/reader.h"

#include "zerran-core/common/buf/errors.h"
#include "zerran-core/common/buf/readv_reader.h"

namespace zerran::common::buf {

namespace {

std::shared_ptr<Reader> PickReader(std::shared_ptr<ByteReader> reader, bool wait_for_readiness) {
  if (auto r = std::dynamic_pointer_cast<Reader>(reader)) return r;
  if (dynamic_cast<PacketSource*>(reader.get()) != nullptr) return std::make_shared<PacketReader>(std::move(reader));
  if (auto* source = dynamic_cast<ScatterReader*>(reader.get()); source != nullptr && UseReadV()) {
    std::shared_ptr<ScatterReader> scatter(reader, source);
    std::shared_ptr<ReadinessSource> readiness;
    auto* ready = wait_for_readiness ? dynamic_cast<ReadinessSource*>(reader.get()) : nullptr;
    if (ready != nullptr) readiness = std::shared_ptr<ReadinessSource>(reader, ready);
    return std::make_shared<ReadVReader>(std::move(reader), std::move(scatter), std::move(readiness));
  }
  return std::make_shared<SingleReader>(std::move(reader));
}

}  // namespace

std::shared_ptr<Reader> NewReader(std::shared_ptr<ByteReader> reader) { return PickReader(std::move(reader), true); }

std::shared_ptr<Reader> NewReplyReader(std::shared_ptr<ByteReader> reader) {
  return PickReader(std::move(reader), false);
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
  for (int i = 0; i < kMaxEmptyReads; ++i) {
    auto n = co_await b.ReadFrom(*reader_);
    if (!b.IsEmpty()) {
      MultiBuffer mb;
      mb.push_back(std::move(b));
      co_return mb;
    }
    if (!n) co_return unexpected(std::move(n.error()));
  }
  co_return unexpected(NewError("Reader returns too many empty payloads."));
}

}  // namespace zerran::common::buf
