/*
 * Repeats short reads until a span is full, and finds or builds the BufferedReader that chunk
 * readers draw from. The shorter ReadFull calls the counting one with a throwaway counter.
 */
#include "zerran-core/common/crypto/read_full.h"

#include "zerran-core/common/buf/reader.h"

namespace zerran::common::crypto {

buf::Task<Result<void>> ReadFull(buf::ByteReader& reader, std::span<std::uint8_t> out, std::size_t& got) {
  std::size_t done = 0;
  while (done < out.size()) {
    auto n = co_await reader.Read(out.subspan(done));
    if (!n) {
      // Tests done rather than got, since got may already hold bytes from earlier calls and would
      // turn a clean end into a cut.
      if (done > 0 && errors::Is(n.error(), errors::Errc::eof)) {
        co_return unexpected(errors::Sentinel(errors::Errc::unexpected_eof));
      }
      co_return unexpected(std::move(n.error()));
    }
    done += *n;
    got += *n;
  }
  co_return Result<void>{};
}

buf::Task<Result<void>> ReadFull(buf::ByteReader& reader, std::span<std::uint8_t> out) {
  std::size_t got = 0;
  co_return co_await ReadFull(reader, out, got);
}

std::shared_ptr<buf::BufferedReader> AsBufferedReader(std::shared_ptr<buf::ByteReader> reader) {
  if (auto buffered = std::dynamic_pointer_cast<buf::BufferedReader>(reader)) return buffered;
  return std::make_shared<buf::BufferedReader>(buf::NewReader(std::move(reader)));
}

}  // namespace zerran::common::crypto
