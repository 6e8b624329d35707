/*
 * Stretches a body key by chaining two MD5 digests; equal input always gives the same key, so both
 * ends get it without exchanging anything more.
 */
#include "zerran-core/proxy/vmess/encoding/chacha_key.h"

#include <algorithm>

#include "zerran-core/common/crypto/hash.h"

namespace zerran::proxy::vmess::encoding {

std::array<std::uint8_t, 32> GenerateChacha20Poly1305Key(std::span<const std::uint8_t> b) {
  std::array<std::uint8_t, 32> key{};
  const auto first = common::crypto::Md5(b);
  // Hashes the first digest, not the input again, which would only repeat the first half.
  const auto second = common::crypto::Md5(first);
  std::copy(first.begin(), first.end(), key.begin());
  std::copy(second.begin(), second.end(), key.begin() + 16);
  return key;
}

}  // namespace zerran::proxy::vmess::encoding
