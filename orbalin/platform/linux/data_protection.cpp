/*
 * Seals and opens values with AES-256-GCM under one data key per user. Protect and Unprotect both
 * get the key from Key, which asks the keyring first, turns to the key file if the keyring gives
 * no answer, and then keeps the key in memory. Either place makes a random key when it holds none,
 * and stores it as hex text. Failures come back as a failed Result.
 */
#include "orbalin/platform/linux/data_protection.h"

#include <fcntl.h>
#include <libsecret/secret.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace orbalin::platform::linux_backend {
namespace {

constexpr std::size_t kKeySize = 32;
// The nonce length GCM uses by default in OpenSSL, so neither side sets a length on the context.
// Another size would need that call in both Protect and Unprotect.
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
// First byte of a sealed value. Changing it, or one of the sizes above, makes values already
// stored unreadable.
constexpr char kSealedMark = '\x01';

// Static, because libsecret gets a pointer to it. The attribute list ends at the null name. With
// SECRET_SCHEMA_NONE the schema name is part of the match, so renaming it would hide the stored
// key.
const SecretSchema* Schema() {
  static const SecretSchema schema = {
      kKeyringSchema,
      SECRET_SCHEMA_NONE,
      {{kKeyringAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// The keyring calls take a null-terminated string, and a raw key may contain zero bytes, hence
// text. 0xAF gives 10 and 15, so "af"; the unsigned char keeps bytes from 0x80 up from becoming
// negative indexes.
std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Takes exactly 64 hex digits in either case, after dropping trailing newlines and spaces such as
// the one newline KeyFromFile writes. "3F" becomes 3 * 16 + 15 = 63. After a false return `out`
// may hold part of a key and must not be used.
bool Unhex(std::string_view text, std::string& out) {
  auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  if (text.size() != kKeySize * 2) return false;
  out.clear();
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int hi = value(text[i]), lo = value(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out += static_cast<char>(hi * 16 + lo);
  }
  return true;
}

Result<std::string> RandomBytes(std::size_t n) {
  std::string out(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    return Fail("no random bytes from the system");
  }
  return out;
}

// The session bus is there to ask: without one, libsecret would try to start a bus of its own.
bool SessionBusKnown() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // An address that is set but empty counts as none. The fallback is the usual place of the user
  // bus socket, and only its existence is tested.
  if (address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  struct stat st{};
  return ::stat((std::string(runtime) + "/bus").c_str(), &st) == 0;
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

}  // namespace

SealedProtection::SealedProtection(std::string key_file, bool use_keyring)
    : key_file_(std::move(key_file)), use_keyring_(use_keyring) {}

// Stays kNone until a key has been obtained; a failed attempt does not change it.
KeySource SealedProtection::Source() {
  std::lock_guard lock(mu_);
  return source_;
}

// `answered` tells Key what a failure means. False: no usable keyring, so the key file may be
// tried. True: the keyring holds an entry, and a damaged one must not be passed over for a new
// key.
Result<std::string> SealedProtection::KeyFromKeyring(bool* answered) {
  *answered = false;
  if (!use_keyring_ || !SessionBusKnown()) return Fail("no keyring");
  GError* error = nullptr;
  gchar* found = secret_password_lookup_sync(Schema(), nullptr, &error, kKeyringAttribute, kKeyringPurpose, nullptr);
  // A null result has two meanings, told apart by `error`: the lookup failed, or there is no entry
  // yet. Only the second goes on to make a key.
  if (error) {
    std::string text = error->message;
    g_error_free(error);
    return Fail("keyring: " + text);
  }
  std::string key;
  if (found) {
    bool good = Unhex(found, key);
    secret_password_free(found);
    *answered = true;
    if (!good) return Fail("keyring: the stored key is damaged");
    return key;
  }
  auto fresh = RandomBytes(kKeySize);
  if (!fresh) return fresh;
  std::string hex = Hex(*fresh);
  // If storing fails, `answered` is still false and the fresh key is dropped, so Key turns to the
  // file.
  if (!secret_password_store_sync(Schema(), SECRET_COLLECTION_DEFAULT, "orbalin store key", hex.c_str(), nullptr,
                                  &error, kKeyringAttribute, kKeyringPurpose, nullptr)) {
    std::string text = error ? error->message : "not stored";
    if (error) g_error_free(error);
    return Fail("keyring: " + text);
  }
  *answered = true;
  return *fresh;
}

Result<std::string> SealedProtection::KeyFromFile() {
  std::string key;
  int fd = ::open(key_file_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char buffer[128];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (n <= 0 || !Unhex(std::string_view(buffer, static_cast<std::size_t>(n)), key)) {
      return Fail("key file " + key_file_ + " is damaged");
    }
    return key;
  }
  // Only a missing file leads to a new key. One that exists but cannot be opened is an error,
  // because a new key could not open what the old one sealed.
  if (errno != ENOENT) return Fail("key file " + key_file_ + ": " + std::strerror(errno));
  auto fresh = RandomBytes(kKeySize);
  if (!fresh) return fresh;
  // O_EXCL makes this fail if another process created the file since the first open, instead of
  // overwriting a key that may already be in use.
  fd = ::open(key_file_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return Fail("key file " + key_file_ + ": " + std::strerror(errno));
  std::string hex = Hex(*fresh) + "\n";
  bool written = ::write(fd, hex.data(), hex.size()) == static_cast<ssize_t>(hex.size());
  ::fchmod(fd, 0600);
  ::close(fd);
  if (!written) return Fail("key file " + key_file_ + ": not written");
  return *fresh;
}

// The lock is held through the whole lookup, so two first callers cannot each create a key. Only
// success is cached; after a failure the next call starts again with the keyring.
Result<std::string> SealedProtection::Key() {
  std::lock_guard lock(mu_);
  if (!key_.empty()) return key_;
  bool answered = false;
  auto key = KeyFromKeyring(&answered);
  if (key) {
    source_ = KeySource::kKeyring;
  } else if (answered) {
    return key;  // the keyring has a key we cannot use: no second key beside it
  } else {
    key = KeyFromFile();
    if (!key) return key;
    source_ = KeySource::kFile;
  }
  key_ = *key;
  return key_;
}

Result<std::string> SealedProtection::Protect(std::string_view plain) {
  auto key = Key();
  if (!key) return key;
  // Fresh for each value: GCM loses its protection when a nonce repeats under one key. Sealing the
  // same text twice therefore gives different results.
  auto nonce = RandomBytes(kNonceSize);
  if (!nonce) return nonce;
  CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  // Mark, nonce, ciphertext, tag: 5 bytes of text take 1 + 12 + 5 + 16 = 34, and empty text takes
  // 29, the least Unprotect accepts.
  std::string out(1 + kNonceSize + plain.size() + kTagSize, '\0');
  out[0] = kSealedMark;
  std::memcpy(out.data() + 1, nonce->data(), kNonceSize);
  auto* body = reinterpret_cast<unsigned char*>(out.data() + 1 + kNonceSize);
  int n = 0, tail = 0;
  // GCM adds no padding, so the ciphertext is as long as the text and the tag goes right behind
  // it. The tag exists only after EncryptFinal, so that order is fixed.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr,
                                 reinterpret_cast<const unsigned char*>(key->data()),
                                 reinterpret_cast<const unsigned char*>(nonce->data())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), body, &n, reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), body + n, &tail) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, body + plain.size()) != 1) {
    return Fail("data protection: sealing failed");
  }
  return out;
}

Result<std::string> SealedProtection::Unprotect(std::string_view sealed) {
  // Tested before the key is fetched, so a foreign value never causes a key to be created, and
  // before the subtraction below, which would wrap around on a shorter value.
  if (sealed.size() < 1 + kNonceSize + kTagSize || sealed[0] != kSealedMark) {
    return Fail("data protection: not a sealed value");
  }
  auto key = Key();
  if (!key) return key;
  std::size_t size = sealed.size() - 1 - kNonceSize - kTagSize;
  const auto* nonce = reinterpret_cast<const unsigned char*>(sealed.data() + 1);
  const auto* body = nonce + kNonceSize;
  // Copied because the call that sets the tag wants a pointer to non-const data.
  std::string tag(sealed.substr(1 + kNonceSize + size));
  std::string out(size, '\0');
  CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int n = 0, tail = 0;
  // DecryptUpdate fills `out` before anything is verified; only DecryptFinal checks the tag, which
  // must be set by then. A wrong key or a changed nonce, ciphertext or tag fails there, and the
  // text is not returned.
  if (!ctx ||
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr,
                         reinterpret_cast<const unsigned char*>(key->data()), nonce) != 1 ||
      EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &n, body,
                        static_cast<int>(size)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + n, &tail) != 1) {
    return Fail("data protection: the value cannot be opened with this user's key");
  }
  return out;
}

}  // namespace orbalin::platform::linux_backend
