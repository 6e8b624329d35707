#include "zerran-core/common/crypto/hash.h"

#include <cstdlib>
#include <utility>

#include <openssl/evp.h>
#include <openssl/hmac.h>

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

template <std::size_t N>
std::array<std::uint8_t, N> Digest(std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, N> out{};
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &len, Md(N), nullptr);
  return out;
}

template <std::size_t N>
std::array<std::uint8_t, N> Hmac(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, N> out{};
  unsigned int len = 0;
  static const std::uint8_t kEmpty = 0;
  HMAC(Md(N), key.empty() ? &kEmpty : key.data(), static_cast<int>(key.size()), data.data(), data.size(),
       out.data(), &len);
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
