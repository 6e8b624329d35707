#include "zerran-core/proxy/vmess/aead/authid.h"

#include <gtest/gtest.h>

#include "zerran-core/common/crypto/block.h"
#include "zerran-core/common/crypto/checksum.h"
#include "zerran-core/proxy/vmess/aead/kdf.h"

namespace zerran::proxy::vmess::aead {
namespace {

Key16 AuthKeyOf(std::uint8_t seed) {
  Key16 k;
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(seed + i);
  return k;
}

TEST(CreateAuthID, DecryptsToTimeRandomAndChecksum) {
  const Key16 cmd_key = AuthKeyOf(7);
  const Timestamp now = common::protocol::NowTime();
  const AuthID id = CreateAuthID(cmd_key, now);

  auto block = common::crypto::AesBlock::New(KDF16(cmd_key, {Label("AES Auth ID Encryption")}));
  ASSERT_TRUE(block.has_value());
  AuthID plain;
  block->Decrypt(id, plain);
  std::uint64_t t = 0;
  for (int i = 0; i < 8; ++i) t = t << 8 | plain[i];
  EXPECT_EQ(static_cast<Timestamp>(t), now);
  const std::uint32_t crc = static_cast<std::uint32_t>(plain[12]) << 24 | plain[13] << 16 | plain[14] << 8 | plain[15];
  EXPECT_EQ(crc, common::crypto::Crc32(std::span(plain).first(12)));

  // The four random bytes make two ids of the same second differ.
  EXPECT_NE(CreateAuthID(cmd_key, now), id);
}

TEST(AuthIDDecoderHolder, FindsTheUserAndRefusesReplays) {
  AuthIDDecoderHolder holder;
  holder.AddUser(AuthKeyOf(1));
  holder.AddUser(AuthKeyOf(2));
  const Timestamp now = 1'700'000'000;

  const AuthID id = CreateAuthID(AuthKeyOf(2), now);
  auto first = holder.Match(id, now);
  ASSERT_TRUE(first.has_value()) << first.error().Text();
  EXPECT_EQ(*first, AuthKeyOf(2));

  auto again = holder.Match(id, now + 5);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().Text(), "proxy/vmess/aead: replayed request");
  EXPECT_FALSE(IsInvalidUser(again.error()));
}

TEST(AuthIDDecoderHolder, Rejections) {
  const Timestamp now = 1'700'000'000;
  const struct Case {
    const char* name;
    Key16 key;
    Timestamp time;
    std::string error;
  } cases[] = {
      {"unknown user", AuthKeyOf(9), now, "proxy/vmess/aead: invalid user"},
      {"too old", AuthKeyOf(1), now - 121, "proxy/vmess/aead: timestamp out of range: 1699999879"},
      {"too new", AuthKeyOf(1), now + 121, "proxy/vmess/aead: timestamp out of range: 1700000121"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AuthIDDecoderHolder holder;
    holder.AddUser(AuthKeyOf(1));
    auto r = holder.Match(CreateAuthID(c.key, c.time), now);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), c.error);
  }
  // The edges of the window are inside.
  AuthIDDecoderHolder holder;
  holder.AddUser(AuthKeyOf(1));
  EXPECT_TRUE(holder.Match(CreateAuthID(AuthKeyOf(1), now - 120), now).has_value());
  EXPECT_TRUE(holder.Match(CreateAuthID(AuthKeyOf(1), now + 120), now).has_value());
}

TEST(AuthIDDecoderHolder, RemovedUsersAreUnknown) {
  AuthIDDecoderHolder holder;
  holder.AddUser(AuthKeyOf(1));
  holder.RemoveUser(AuthKeyOf(1));
  auto r = holder.Match(CreateAuthID(AuthKeyOf(1), 1000), 1000);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(IsInvalidUser(r.error()));
}

TEST(AuthIDDecoderHolder, ForgetsIdsOnlyOnceTheyCannotBeAcceptedAgain) {
  AuthIDDecoderHolder holder;
  holder.AddUser(AuthKeyOf(1));
  const Timestamp t = 1'700'000'000;
  // Sent from a clock ahead of ours: acceptable until t + 100 + 120 by our clock.
  const AuthID ahead = CreateAuthID(AuthKeyOf(1), t + 100);
  ASSERT_TRUE(holder.Match(ahead, t).has_value());
  ASSERT_TRUE(holder.Match(CreateAuthID(AuthKeyOf(1), t), t).has_value());
  EXPECT_EQ(holder.Remembered(), 2u);

  // 150 s on: the id of time t has left the window and is forgotten; the one ahead could still
  // pass the time check, so it is still refused.
  auto replay = holder.Match(ahead, t + 150);
  ASSERT_FALSE(replay.has_value());
  EXPECT_EQ(replay.error().Text(), "proxy/vmess/aead: replayed request");
  EXPECT_EQ(holder.Remembered(), 1u);

  // Past its window as well: refused for its time, and the filter is empty.
  auto late = holder.Match(ahead, t + 221);
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().Text(), "proxy/vmess/aead: timestamp out of range: 1700000100");
  EXPECT_EQ(holder.Remembered(), 0u);
}

}  // namespace
}  // namespace zerran::proxy::vmess::aead
