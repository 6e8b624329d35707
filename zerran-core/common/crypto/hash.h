#pragma once
// Message digests and HMACs over the process's OpenSSL. The digest algorithms are fetched once per
// process; a streaming hasher keeps its context, so reusing it costs no allocation.
#include <array>
#include <cstdint>
#include <span>

struct evp_md_ctx_st;

namespace zerran::common::crypto {

using Md5Digest = std::array<std::uint8_t, 16>;
using Sha256Digest = std::array<std::uint8_t, 32>;

Md5Digest Md5(std::span<const std::uint8_t> data);
Sha256Digest Sha256(std::span<const std::uint8_t> data);
Sha256Digest HmacSha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data);
Md5Digest HmacMd5(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data);

// A digest fed in pieces. Sum does not disturb the running state, so more may be added after it
// (the alter-id chain hashes a growing input); Reset starts over.
template <std::size_t N>
class Hasher {
 public:
  using Digest = std::array<std::uint8_t, N>;

  Hasher();
  ~Hasher();
  Hasher(Hasher&& other) noexcept;
  Hasher& operator=(Hasher&& other) noexcept;
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;

  void Update(std::span<const std::uint8_t> data);
  Digest Sum() const;
  void Reset();

 private:
  evp_md_ctx_st* ctx_ = nullptr;
  evp_md_ctx_st* scratch_ = nullptr;  // copy target for Sum, kept to avoid an allocation per Sum
};

using Md5Hasher = Hasher<16>;
using Sha256Hasher = Hasher<32>;

extern template class Hasher<16>;
extern template class Hasher<32>;

}  // namespace zerran::common::crypto
