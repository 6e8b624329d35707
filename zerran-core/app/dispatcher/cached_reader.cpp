/*
 * Holds the bytes read during sniffing in a cache that later reads hand out before they touch the
 * wrapped reader. Cache appends and copies a prefix out, while both read methods drain through
 * TakeCache. The lock covers cache access alone and is never held across a co_await.
 */
#include "zerran-core/app/dispatcher/cached_reader.h"

#include "zerran-core/common/buf/multi_buffer.h"

namespace zerran::app::dispatcher {

buf::Task<void> CachedReader::Cache(buf::Buffer& payload, std::chrono::steady_clock::duration timeout) {
  auto mb = co_await reader_->ReadMultiBufferTimeout(timeout);
  std::lock_guard lock(mu_);
  if (mb && !buf::IsEmpty(*mb)) buf::MergeMulti(cache_, *mb);
  payload.Clear();
  // Copied from the cache's start each time, so the payload grows across calls instead of holding
  // just the newest read.
  const std::size_t n = buf::Copy(cache_, payload.Extend(buf::Size));
  payload.Resize(0, static_cast<std::int32_t>(n));
}

buf::MultiBuffer CachedReader::TakeCache() {
  std::lock_guard lock(mu_);
  buf::MultiBuffer mb;
  if (!buf::IsEmpty(cache_)) mb.swap(cache_);
  return mb;
}

buf::Task<Result<buf::MultiBuffer>> CachedReader::ReadMultiBuffer() {
  if (auto mb = TakeCache(); !mb.empty()) co_return mb;
  co_return co_await reader_->ReadMultiBuffer();
}

buf::Task<Result<buf::MultiBuffer>> CachedReader::ReadMultiBufferTimeout(std::chrono::steady_clock::duration d) {
  if (auto mb = TakeCache(); !mb.empty()) co_return mb;
  co_return co_await reader_->ReadMultiBufferTimeout(d);
}

void CachedReader::Interrupt() {
  {
    std::lock_guard lock(mu_);
    buf::ReleaseMulti(cache_);
  }
  (void)common::Interrupt(*reader_);
}

}  // namespace zerran::app::dispatcher
