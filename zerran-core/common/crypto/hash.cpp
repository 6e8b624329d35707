#include "zerran-core/common/crypto/hash.h"

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <utility>

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace zerran::common::crypto {
namespace {

// Fetched once and kept for the life of the process.
const EVP_MD* Md(std::size_t size) {
  static const EVP_MD* md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
  static const EVP_MD* sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  const EVP_MD* md = size == 16 ? md5 : sha256;
  if (md == nullptr) std::abort();  // the library lacks a basic digest: nothing can work
  return md;
}

// One digest context per thread, re-initialised for each use, so the context itself is made once.
// (The library we build on still allocates the digest's state at every initialisation.)
EVP_MD_CTX* ThreadContext() {
  struct Owned {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~Owned() { EVP_MD_CTX_free(ctx); }
  };
  thread_local Owned owned;
  return owned.ctx;
}

template <std::size_t N>
std::array<std::uint8_t, N> DigestOf(std::initializer_list<std::span<const std::uint8_t>> parts) {
  EVP_MD_CTX* ctx = ThreadContext();
  EVP_DigestInit_ex(ctx, Md(N), nullptr);
  for (const auto& part : parts) EVP_DigestUpdate(ctx, part.data(), part.size());
  std::array<std::uint8_t, N> out{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx, out.data(), &len);
  return out;
}

template <std::size_t N>
std::array<std::uint8_t, N> Digest(std::span<const std::uint8_t> data) {
  return DigestOf<N>({data});
}

// HMAC (RFC 2104) over the digest directly. The library's one-shot HMAC looks the MAC algorithm up
// by name and builds parameter lists on every call, which cost more than the hashing itself: a
// VMess connection's set-up runs a few dozen of them.
template <std::size_t N>
std::array<std::uint8_t, N> Hmac(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
  constexpr std::size_t kBlock = 64;  // the block size of both MD5 and SHA-256
  std::array<std::uint8_t, kBlock> pad{};
  if (key.size() > kBlock) {
    const auto hashed = Digest<N>(key);
    std::copy(hashed.begin(), hashed.end(), pad.begin());
  } else {
    std::copy(key.begin(), key.end(), pad.begin());
  }
  for (auto& b : pad) b ^= 0x36;
  const auto inner = DigestOf<N>({pad, data});
  for (auto& b : pad) b ^= 0x36 ^ 0x5c;
  auto out = DigestOf<N>({pad, inner});
  OPENSSL_cleanse(pad.data(), pad.size());  // the pad is the key in disguise
  return out;
}

}  // namespace

Md5Digest Md5(std::span<const std::uint8_t> data) { return Digest<16>(data); }
Sha256Digest Sha256(std::span<const std::uint8_t> data) { return Digest<32>(data); }
Sha256Digest HmacSha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
  return Hmac<32>(key, data);
}
Md5Digest HmacMd5(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
  return Hmac<16>(key, data);
}

template <std::size_t N>
Hasher<N>::Hasher() : ctx_(EVP_MD_CTX_new()), scratch_(EVP_MD_CTX_new()) {
  EVP_DigestInit_ex(ctx_, Md(N), nullptr);
}

template <std::size_t N>
Hasher<N>::~Hasher() {
  EVP_MD_CTX_free(ctx_);
  EVP_MD_CTX_free(scratch_);
}

template <std::size_t N>
Hasher<N>::Hasher(Hasher&& other) noexcept
    : ctx_(std::exchange(other.ctx_, nullptr)), scratch_(std::exchange(other.scratch_, nullptr)) {}

template <std::size_t N>
Hasher<N>& Hasher<N>::operator=(Hasher&& other) noexcept {
  std::swap(ctx_, other.ctx_);
  std::swap(scratch_, other.scratch_);
  return *this;
}

template <std::size_t N>
void Hasher<N>::Update(std::span<const std::uint8_t> data) {
  EVP_DigestUpdate(ctx_, data.data(), data.size());
}

template <std::size_t N>
typename Hasher<N>::Digest Hasher<N>::Sum() const {
  Digest out{};
  unsigned int len = 0;
  EVP_MD_CTX_copy_ex(scratch_, ctx_);
  EVP_DigestFinal_ex(scratch_, out.data(), &len);
  return out;
}

template <std::size_t N>
void Hasher<N>::Reset() {
  EVP_DigestInit_ex(ctx_, Md(N), nullptr);
}

template class Hasher<16>;
template class Hasher<32>;

}  // namespace zerran::common::crypto
