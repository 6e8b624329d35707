#include "zerran-core/proxy/vmess/aead/kdf.h"

#include <algorithm>
#include <vector>

#include "zerran-core/common/crypto/hash.h"

namespace zerran::proxy::vmess::aead {
namespace {

constexpr std::size_t kBlockSize = 64;
using Digest = std::array<std::uint8_t, 32>;

// The hash of level `level` over data. Each HMAC level runs its hash twice (inner and outer), so
// a path of n elements costs 2^n HMAC-SHA-256 computations; paths here have at most 3 elements.
Digest HashAt(std::span<const Bytes> path, std::size_t level, Bytes data) {
  if (level == 0) return common::crypto::HmacSha256(Label(kKDFSaltConstVMessAEADKDF), data);
  std::array<std::uint8_t, kBlockSize> key{};
  const Bytes k = path[level - 1];
  if (k.size() > kBlockSize) {
    const Digest h = HashAt(path, level - 1, k);
    std::copy(h.begin(), h.end(), key.begin());
  } else {
    std::copy(k.begin(), k.end(), key.begin());
  }
  std::vector<std::uint8_t> in(kBlockSize + std::max(data.size(), Digest().size()));
  for (std::size_t i = 0; i < kBlockSize; ++i) in[i] = key[i] ^ 0x36;
  std::copy(data.begin(), data.end(), in.begin() + kBlockSize);
  const Digest inner = HashAt(path, level - 1, Bytes(in.data(), kBlockSize + data.size()));
  for (std::size_t i = 0; i < kBlockSize; ++i) in[i] = key[i] ^ 0x5c;
  std::copy(inner.begin(), inner.end(), in.begin() + kBlockSize);
  return HashAt(path, level - 1, Bytes(in.data(), kBlockSize + inner.size()));
}

}  // namespace

std::array<std::uint8_t, 32> KDF(Bytes key, std::span<const Bytes> path) { return HashAt(path, path.size(), key); }

std::array<std::uint8_t, 16> KDF16(Bytes key, std::initializer_list<Bytes> path) {
  const auto full = KDF(key, path);
  std::array<std::uint8_t, 16> out;
  std::copy_n(full.begin(), 16, out.begin());
  return out;
}

}  // namespace zerran::proxy::vmess::aead
