#pragma once
// Exact reads for the chunk readers, and the buffered view they read through.
#include <cstddef>
#include <memory>
#include <span>

#include "zerran-core/common/buf/buffered_reader.h"

namespace zerran::common::crypto {

// Fills out completely. The end of the stream before the first byte is Errc::eof, inside the
// span Errc::unexpected_eof; other failures pass unchanged.
buf::Task<Result<void>> ReadFull(buf::ByteReader& reader, std::span<std::uint8_t> out);
// The same, and `got` grows by every byte read even when it fails (a drainer must know how much of
// its budget a cut header already used).
buf::Task<Result<void>> ReadFull(buf::ByteReader& reader, std::span<std::uint8_t> out, std::size_t& got);

// The source itself when it is a BufferedReader already (bytes it holds stay in order), else a
// BufferedReader over it.
std::shared_ptr<buf::BufferedReader> AsBufferedReader(std::shared_ptr<buf::ByteReader> reader);

}  // namespace zerran::common::crypto
