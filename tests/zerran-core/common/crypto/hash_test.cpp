#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hex.h"
#include "zerran-core/common/crypto/checksum.h"
#include "zerran-core/common/crypto/hash.h"

namespace zerran::common::crypto {
namespace {

using testing::AsBytes;
using testing::ToHex;

struct DigestCase {
  std::string_view input;
  std::string_view md5;
  std::string_view sha256;
};

// RFC 1321 and FIPS 180 example digests.
TEST(HashTest, PublishedDigests) {
  const DigestCase cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0",
       "f7846f55cf23e14eebeab5b4e1550cad5b509e3348fbc4efa3a1413d393cb650"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(ToHex(Md5(AsBytes(c.input))), c.md5);
    EXPECT_EQ(ToHex(Sha256(AsBytes(c.input))), c.sha256);
  }
}

// RFC 2104 / RFC 4231 examples.
TEST(HashTest, PublishedHmacs) {
  EXPECT_EQ(ToHex(HmacMd5(AsBytes("Jefe"), AsBytes("what do ya want for nothing?"))), "750c783e6ab0b503eaa86e310a5db738");
  EXPECT_EQ(ToHex(HmacSha256(AsBytes("Jefe"), AsBytes("what do ya want for nothing?"))),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // Keys longer than a block are hashed first (RFC 2202 and RFC 4231 case 6); a key of exactly one
  // block is used as it is.
  const std::string long_key_text = "Test Using Larger Than Block-Size Key - Hash Key First";
  EXPECT_EQ(ToHex(HmacMd5(std::vector<std::uint8_t>(80, 0xaa), AsBytes(long_key_text))),
            "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd");
  EXPECT_EQ(ToHex(HmacSha256(std::vector<std::uint8_t>(131, 0xaa), AsBytes(long_key_text))),
            "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
  EXPECT_EQ(ToHex(HmacSha256(std::vector<std::uint8_t>(64, 0xaa), AsBytes("exactly one block"))),
            "5b87dae58ee4b7b43b98ee08d3d044b8762c3ea166aff96a2b2298de9f34a8ea");
  // An empty key is a valid key (all zero pad), not a missing one.
  EXPECT_EQ(HmacSha256({}, AsBytes("x")), HmacSha256(AsBytes(std::string_view("\0", 1)), AsBytes("x")));
}

TEST(HashTest, HasherSumsThePiecesSoFarAndKeepsGoing) {
  const std::string_view text = "the quick brown fox jumps over the lazy dog";
  Md5Hasher md5;
  Sha256Hasher sha;
  for (std::size_t cut = 0; cut <= text.size(); cut += 7) {
    // Sum after each piece equals a one-shot digest of the prefix: Sum must not finish the stream.
    EXPECT_EQ(md5.Sum(), Md5(AsBytes(text.substr(0, cut))));
    EXPECT_EQ(sha.Sum(), Sha256(AsBytes(text.substr(0, cut))));
    const auto piece = text.substr(cut, 7);
    md5.Update(AsBytes(piece));
    sha.Update(AsBytes(piece));
  }
  EXPECT_EQ(md5.Sum(), Md5(AsBytes(text)));
  md5.Reset();
  EXPECT_EQ(md5.Sum(), Md5({}));

  Md5Hasher moved = std::move(md5);
  moved.Update(AsBytes("abc"));
  EXPECT_EQ(ToHex(moved.Sum()), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(ChecksumTest, PublishedValues) {
  struct Case {
    std::string_view input;
    std::uint32_t fnv;
    std::uint32_t crc;
  };
  const Case cases[] = {
      {"", 0x811C9DC5u, 0x00000000u},
      {"a", 0xE40C292Cu, 0xE8B7BE43u},
      {"foobar", 0xBF9CF968u, 0x9EF61F95u},
      {"123456789", 0xBB86B11Cu, 0xCBF43926u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(Fnv1a32(AsBytes(c.input)), c.fnv);
    EXPECT_EQ(Crc32(AsBytes(c.input)), c.crc);
  }
}

}  // namespace
}  // namespace zerran::common::crypto
