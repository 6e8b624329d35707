/*
 * Checks AeadCipher against published results, then its behaviour with shared buffers, changed
 * input and keys of the wrong size. Sealed text is the ciphertext followed by a 16 byte tag, so
 * each output buffer for Seal is that much longer than the plaintext, and each one for Open that
 * much shorter than its input. Nonce and additional data are not part of the sealed text; the
 * caller has to pass the same ones to Open. New returns a result that must be checked before the
 * cipher is used.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "hex.h"
#include "zerran-core/common/crypto/aead.h"

namespace zerran::common::crypto {
namespace {

using testing::AsBytes;
using testing::Hex;
using testing::ToHex;

// The fields hold lower-case hex, decoded by Hex where they are used. The tag is kept apart from
// the ciphertext and the test joins the two.
struct Vector {
  const char* name;
  AeadKind kind;
  std::string_view key, nonce, ad, plaintext, ciphertext, tag;
};

// The GCM submission's test cases 1-4 and RFC 8439 section 2.8.2.
const Vector kVectors[] = {
    {"gcm-empty", AeadKind::Aes128Gcm, "00000000000000000000000000000000", "000000000000000000000000", "", "", "",
     "58e2fccefa7e3061367f1d57a4e7455a"},
    {"gcm-zero-block", AeadKind::Aes128Gcm, "00000000000000000000000000000000", "000000000000000000000000", "",
     "00000000000000000000000000000000", "0388dace60b6a392f328c2b971b2fe78", "ab6e47d42cec13bdf53a67b21257bddf"},
    {"gcm-four-blocks", AeadKind::Aes128Gcm, "feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888", "",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657"
     "ba637b391aafd255",
     "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac97"
     "3d58e091473f5985",
     "4d5c2af327cd64a62cf35abd2ba6fab4"},
    {"gcm-with-ad", AeadKind::Aes128Gcm, "feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
     "feedfacedeadbeeffeedfacedeadbeefabaddad2",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657"
     "ba637b39",
     "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac97"
     "3d58e091",
     "5bc94fbc3221a5db94fae95ae7121a47"},
    {"chacha-rfc", AeadKind::ChaCha20Poly1305, "808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f",
     "070000004041424344454647", "50515253c0c1c2c3c4c5c6c7",
     "4c616469657320616e642047656e746c656d656e206f662074686520636c617373206f66202739393a204966204920636f756c64206f6666"
     "657220796f75206f6e6c79206f6e652074697020666f7220746865206675747572652c2073756e73637265656e20776f756c642062652069"
     "742e",
     "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b1a71de0a9e060b29"
     "05d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc3ff4def08e4b7a9de576d26586cec64b"
     "6116",
     "1ae10b594f09e26a7e902ecbd0600691"},
};

TEST(AeadTest, PublishedVectorsSealAndOpen) {
  for (const auto& v : kVectors) {
    SCOPED_TRACE(v.name);
    auto cipher = AeadCipher::New(v.kind, Hex(v.key));
    ASSERT_TRUE(cipher) << cipher.error().Text();
    const auto nonce = Hex(v.nonce), ad = Hex(v.ad), plain = Hex(v.plaintext);
    // Seal fills a buffer the caller has sized, here plaintext plus tag: the 64 bytes of
    // gcm-four-blocks need 80.
    std::vector<std::uint8_t> sealed(plain.size() + cipher->Overhead());
    cipher->Seal(nonce, ad, plain, sealed);
    EXPECT_EQ(ToHex(sealed), std::string(v.ciphertext) + std::string(v.tag));

    // In place, and with the same object that just sealed: its context is reused for both ways.
    auto opened = Hex(std::string(v.ciphertext) + std::string(v.tag));
    // The output is the front of the input buffer, so the plaintext replaces the ciphertext and
    // the tag's bytes lie behind it, outside the span compared below.
    ASSERT_TRUE(cipher->Open(nonce, ad, opened, std::span(opened).first(plain.size())));
    EXPECT_EQ(ToHex(std::span(opened).first(plain.size())), v.plaintext);
  }
}

TEST(AeadTest, InPlaceSealMatchesSeparateBuffers) {
  for (auto kind : {AeadKind::Aes128Gcm, AeadKind::ChaCha20Poly1305}) {
    // AES-128 takes a 16 byte key, ChaCha20-Poly1305 one of 32.
    std::vector<std::uint8_t> key(kind == AeadKind::Aes128Gcm ? 16 : 32, 0x42);
    auto cipher = AeadCipher::New(kind, key);
    ASSERT_TRUE(cipher);
    const std::vector<std::uint8_t> nonce(12, 7);
    std::vector<std::uint8_t> plain(1000);
    for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(i * 31);
    std::vector<std::uint8_t> apart(plain.size() + 16);
    // Both seals use the same key, nonce and plaintext, which is what makes their outputs
    // comparable. For real messages a nonce must not be used twice under one key.
    cipher->Seal(nonce, {}, plain, apart);
    std::vector<std::uint8_t> inplace = plain;
    // Makes room for the tag behind the plaintext. It has to come before the spans are made, as
    // resize may move the storage and leave them dangling.
    inplace.resize(plain.size() + 16);
    // Input and output start at the same address, so the cipher must not overwrite plaintext it
    // has yet to read.
    cipher->Seal(nonce, {}, std::span(inplace).first(plain.size()), inplace);
    EXPECT_EQ(apart, inplace);
  }
}

TEST(AeadTest, AnyChangeFailsTheOpen) {
  auto cipher = AeadCipher::New(AeadKind::Aes128Gcm, Hex("feffe9928665731c6d6a8f9467308308"));
  ASSERT_TRUE(cipher);
  const auto nonce = Hex("cafebabefacedbaddecaf888");
  const auto ad = Hex("feedface");
  const std::vector<std::uint8_t> plain(40, 0xAB);
  std::vector<std::uint8_t> sealed(plain.size() + 16);
  cipher->Seal(nonce, ad, plain, sealed);

  struct Case {
    const char* name;
    // SIZE_MAX means no change, since 0 is a real index.
    std::size_t flip_sealed = SIZE_MAX;  // byte of the sealed text to change
    bool flip_nonce = false;
    bool flip_ad = false;
    std::size_t cut = 0;  // bytes dropped from the end
  };
  // The sealed text is 40 + 16 = 56 bytes, so 40 + 15 is the last byte of the tag. Cutting 1
  // leaves 55, still longer than a tag; cutting 41 leaves 15, one byte too few to hold a tag at
  // all.
  const Case cases[] = {
      {"payload byte", 3},     {"tag byte", 40 + 15}, {"nonce", SIZE_MAX, true},
      {"ad", SIZE_MAX, false, true}, {"truncated", SIZE_MAX, false, false, 1}, {"shorter than tag", SIZE_MAX, false, false, 41},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh copies for each case, so one change does not carry over into the next and `sealed` is
    // still intact for the last open.
    auto s = sealed;
    auto n = nonce;
    auto a = ad;
    if (c.flip_sealed != SIZE_MAX) s[c.flip_sealed] ^= 1;
    if (c.flip_nonce) n[11] ^= 1;
    if (c.flip_ad) a[0] ^= 1;
    s.resize(s.size() - c.cut);
    // With 15 bytes left, size() - 16 would wrap to a huge number, so that case gets an empty
    // output.
    std::vector<std::uint8_t> out(s.size() >= 16 ? s.size() - 16 : 0);
    EXPECT_FALSE(cipher->Open(n, a, s, out));
  }
  // A failed open leaves the cipher usable for the next, intact message.
  std::vector<std::uint8_t> out(plain.size());
  EXPECT_TRUE(cipher->Open(nonce, ad, sealed, out));
  EXPECT_EQ(out, plain);
}

TEST(AeadTest, KeySizeMustFitTheCipher) {
  // Each cipher is given the key size of the other. New must report this as a failed result and
  // not cut or pad the key.
  EXPECT_FALSE(AeadCipher::New(AeadKind::Aes128Gcm, std::vector<std::uint8_t>(32)));
  EXPECT_FALSE(AeadCipher::New(AeadKind::ChaCha20Poly1305, std::vector<std::uint8_t>(16)));
}

}  // namespace
}  // namespace zerran::common::crypto
