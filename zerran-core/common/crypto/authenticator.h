#pragma once
// Chunk authenticators: what seals one chunk's payload and opens it again. Each object keeps its
// cipher context and nonce counter for the life of one direction of a connection.
#include <cstdint>
#include <memory>
#include <span>

#include "zerran-core/common/crypto/aead.h"
#include "zerran-core/common/errors/errors.h"

namespace zerran::common::crypto {

// Supplies the next nonce (or additional data) on each call; the span stays valid until the next
// call.
class BytesGenerator {
 public:
  virtual ~BytesGenerator() = default;
  virtual std::span<const std::uint8_t> Next() = 0;
};

class Authenticator {
 public:
  virtual ~Authenticator() = default;
  virtual std::size_t NonceSize() const = 0;
  virtual std::size_t Overhead() const = 0;
  // out holds plaintext.size() + Overhead() bytes and may start where plaintext starts.
  virtual Result<void> Seal(std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> out) = 0;
  // out holds sealed.size() - Overhead() bytes and may start where sealed starts.
  virtual Result<void> Open(std::span<const std::uint8_t> sealed, std::span<std::uint8_t> out) = 0;
};

// An AEAD cipher with a nonce per chunk; the additional data is empty unless a generator is given.
class AEADAuthenticator final : public Authenticator {
 public:
  AEADAuthenticator(AeadCipher aead, std::unique_ptr<BytesGenerator> nonce,
                    std::unique_ptr<BytesGenerator> additional_data = nullptr)
      : aead_(std::move(aead)), nonce_(std::move(nonce)), additional_data_(std::move(additional_data)) {}

  std::size_t NonceSize() const override { return aead_.NonceSize(); }
  std::size_t Overhead() const override { return aead_.Overhead(); }
  Result<void> Seal(std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> out) override;
  Result<void> Open(std::span<const std::uint8_t> sealed, std::span<std::uint8_t> out) override;

 private:
  Result<std::span<const std::uint8_t>> NextNonce();

  AeadCipher aead_;
  std::unique_ptr<BytesGenerator> nonce_;
  std::unique_ptr<BytesGenerator> additional_data_;
};

// No secrecy: a 4-byte FNV-1a 32 of the payload in front of it.
class FnvAuthenticator final : public Authenticator {
 public:
  std::size_t NonceSize() const override { return 0; }
  std::size_t Overhead() const override { return 4; }
  Result<void> Seal(std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> out) override;
  Result<void> Open(std::span<const std::uint8_t> sealed, std::span<std::uint8_t> out) override;
};

// Bytes pass unchanged.
class NoOpAuthenticator final : public Authenticator {
 public:
  std::size_t NonceSize() const override { return 0; }
  std::size_t Overhead() const override { return 0; }
  Result<void> Seal(std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> out) override;
  Result<void> Open(std::span<const std::uint8_t> sealed, std::span<std::uint8_t> out) override;
};

}  // namespace zerran::common::crypto
