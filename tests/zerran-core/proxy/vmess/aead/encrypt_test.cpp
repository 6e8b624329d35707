#include "zerran-core/proxy/vmess/aead/encrypt.h"

#include <gtest/gtest.h>

namespace zerran::proxy::vmess::aead {
namespace {

using Vec = std::vector<std::uint8_t>;

Key16 HeaderKeyOf(std::uint8_t seed) {
  Key16 k;
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(seed * 3 + i);
  return k;
}

Vec Pattern(std::size_t n) {
  Vec v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return v;
}

TEST(SealVMessAEADHeader, LayoutAndRoundTrip) {
  const Key16 key = HeaderKeyOf(1);
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{62}, std::size_t{320}}) {
    SCOPED_TRACE(size);
    const Vec header = Pattern(size);
    const Timestamp now = 1'700'000'000;
    const Vec sealed = SealVMessAEADHeader(key, header, now);
    ASSERT_EQ(sealed.size(), 16 + 18 + 8 + size + 16);

    // The first block is an auth id of this user and time.
    AuthIDDecoder decoder(key);
    AuthID id;
    std::copy_n(sealed.begin(), 16, id.begin());
    const DecodedAuthID d = decoder.Decode(id);
    EXPECT_TRUE(d.checksum_ok);
    EXPECT_EQ(d.time, now);

    auto opened = OpenVMessAEADHeader(key, sealed);
    ASSERT_TRUE(opened.has_value()) << opened.error().Text();
    EXPECT_EQ(*opened, header);
  }
}

TEST(OpenVMessAEADHeader, Rejections) {
  const Key16 key = HeaderKeyOf(1);
  const Vec sealed = SealVMessAEADHeader(key, Pattern(40));
  auto flipped = [&](std::size_t at) {
    Vec v = sealed;
    v[at] ^= 0x01;
    return v;
  };
  const struct Case {
    const char* name;
    Key16 key;
    Vec bytes;
    std::string error;
  } cases[] = {
      {"other user's key", HeaderKeyOf(2), sealed, "proxy/vmess/aead: failed to decrypt header length"},
      {"auth id changed (it is the associated data)", key, flipped(3),
       "proxy/vmess/aead: failed to decrypt header length"},
      {"length part changed", key, flipped(16 + 1), "proxy/vmess/aead: failed to decrypt header length"},
      {"nonce changed", key, flipped(16 + 18 + 2), "proxy/vmess/aead: failed to decrypt header length"},
      {"payload changed", key, flipped(sealed.size() - 20), "proxy/vmess/aead: failed to decrypt header"},
      {"tag changed", key, flipped(sealed.size() - 1), "proxy/vmess/aead: failed to decrypt header"},
      {"cut before the nonce ends", key, Vec(sealed.begin(), sealed.begin() + 41),
       "proxy/vmess/aead: truncated header"},
      {"cut inside the payload", key, Vec(sealed.begin(), sealed.end() - 1), "proxy/vmess/aead: truncated header"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = OpenVMessAEADHeader(c.key, c.bytes);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().Text().starts_with(c.error)) << r.error().Text();
  }
}

}  // namespace
}  // namespace zerran::proxy::vmess::aead
