/*
 * Keeps one list that reads drain and writes extend. Nothing waits for data: an empty list reports
 * end-of-stream at once, and a later write makes it readable again.
 */
#include "zerran-core/common/buf/container.h"

namespace zerran::common::buf {
namespace {

Error Eof() { return errors::Sentinel(errors::Errc::eof); }

}  // namespace

Task<Result<std::size_t>> MultiBufferContainer::Read(std::span<std::uint8_t> out) {
  if (IsEmpty(mb_)) co_return unexpected(Eof());
  co_return SplitBytes(mb_, out);
}

Task<Result<std::size_t>> MultiBufferContainer::Write(std::span<const std::uint8_t> bytes) {
  MergeBytes(mb_, bytes);
  co_return bytes.size();
}

Task<Result<MultiBuffer>> MultiBufferContainer::ReadMultiBuffer() {
  if (IsEmpty(mb_)) co_return unexpected(Eof());
  MultiBuffer mb = std::move(mb_);
  // A moved-from list has no promised content; clearing it makes the next read report
  // end-of-stream.
  mb_.clear();
  co_return mb;
}

Task<Result<void>> MultiBufferContainer::WriteMultiBuffer(MultiBuffer mb) {
  MergeMulti(mb_, mb);
  co_return Result<void>{};
}

Result<void> MultiBufferContainer::Close() {
  ReleaseMulti(mb_);
  return {};
}

}  // namespace zerran::common::buf
