/*
 * Produces the per-chunk nonces by overwriting the first two IV bytes with a counter.
 */
#include "zerran-core/proxy/vmess/encoding/chunk_nonce.h"

#include <algorithm>

namespace zerran::proxy::vmess::encoding {

ChunkNonceGenerator::ChunkNonceGenerator(std::span<const std::uint8_t> iv, std::size_t size)
    : size_(std::min(size, nonce_.size())) {
  std::copy_n(iv.begin(), std::min(iv.size(), nonce_.size()), nonce_.begin());
}

// The count is written before it is raised, so the first nonce carries 0 and count 258 gives 0x01
// 0x02. The span points into this object, and the next call changes its bytes.
std::span<const std::uint8_t> ChunkNonceGenerator::Next() {
  nonce_[0] = static_cast<std::uint8_t>(count_ >> 8);
  nonce_[1] = static_cast<std::uint8_t>(count_);
  ++count_;  // wraps at 65536 by its width
  return std::span(nonce_).first(size_);
}

std::unique_ptr<common::crypto::BytesGenerator> GenerateChunkNonce(std::span<const std::uint8_t> iv,
                                                                   std::size_t size) {
  return std::make_unique<ChunkNonceGenerator>(iv, size);
}

}  // namespace zerran::proxy::vmess::encoding
