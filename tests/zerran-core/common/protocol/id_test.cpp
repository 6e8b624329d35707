#include "zerran-core/common/protocol/id.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "zerran-core/common/crypto/hash.h"

namespace zerran::common::protocol {
namespace {

std::string Hex(std::span<const std::uint8_t> b) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (auto c : b) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// Expected digests computed separately with a general-purpose MD5 over the concatenated inputs.
TEST(ID, CommandKeyAndAlternateIDsOfAKnownUUID) {
  const ID id = NewID(*uuid::ParseString("01234567-89ab-cdef-0123-456789abcdef"));
  EXPECT_EQ(Hex(id.CmdKey()), "a52ea939db2210f0e37ad1bea4b0d3a0");
  EXPECT_EQ(id.String(), "01234567-89ab-cdef-0123-456789abcdef");

  const auto alter = NewAlterIDs(id, 2);
  ASSERT_EQ(alter.size(), 2u);
  EXPECT_EQ(alter[0].String(), "4b04e28f-176f-ccd9-ef7c-5747035f2563");
  EXPECT_EQ(alter[1].String(), "22d00f50-fb07-7ccd-ad12-4a11434ec24a");
  // Each alternate id carries its own command key.
  EXPECT_EQ(alter[0].CmdKey(), NewID(alter[0].UUID()).CmdKey());
  EXPECT_NE(alter[0].CmdKey(), id.CmdKey());
  EXPECT_TRUE(NewAlterIDs(id, 0).empty());
}

TEST(ID, AlternateIDsAreAChainAndDistinct) {
  const ID id = NewID(uuid::New());
  const auto many = NewAlterIDs(id, 64);
  const auto few = NewAlterIDs(id, 3);
  ASSERT_EQ(many.size(), 64u);
  std::set<std::string> distinct{id.String()};
  for (const auto& a : many) distinct.insert(a.String());
  EXPECT_EQ(distinct.size(), 65u);
  // A shorter list is a prefix of a longer one: the chain does not depend on the count.
  for (std::size_t i = 0; i < few.size(); ++i) EXPECT_TRUE(few[i].Equals(many[i]));
}

TEST(ID, EqualsComparesTheUUIDOnly) {
  const auto u = uuid::New();
  EXPECT_TRUE(NewID(u).Equals(NewID(u)));
  EXPECT_FALSE(NewID(u).Equals(NewID(uuid::New())));
}

TEST(DefaultIDHash, IsHmacMd5UnderTheKey) {
  const std::uint8_t key[] = {1, 2, 3};
  const std::uint8_t data[] = {0, 0, 0, 0, 0x65, 0x00, 0x00, 0x01};
  EXPECT_EQ(DefaultIDHash(key, data), crypto::HmacMd5(key, data));
  const std::uint8_t other[] = {1, 2, 4};
  EXPECT_NE(DefaultIDHash(other, data), DefaultIDHash(key, data));
}

}  // namespace
}  // namespace zerran::common::protocol
