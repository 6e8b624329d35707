#include <gtest/gtest.h>

#include "zerran-core/common/protocol/security.h"
#include "zerran-core/common/protocol/time.h"

namespace zerran::common::protocol {
namespace {

namespace pb = ::zerran::core::common::protocol;

TEST(GetSecurityType, AutoAndAbsentMeanAesGcm) {
  EXPECT_EQ(GetSecurityType(nullptr), pb::AES128_GCM);
  const std::pair<SecurityType, SecurityType> cases[] = {
      {pb::AUTO, pb::AES128_GCM},
      {pb::AES128_GCM, pb::AES128_GCM},
      {pb::CHACHA20_POLY1305, pb::CHACHA20_POLY1305},
      {pb::NONE, pb::NONE},
      {pb::ZERO, pb::ZERO},
      {pb::LEGACY, pb::LEGACY},
      {pb::UNKNOWN, pb::UNKNOWN},
  };
  for (const auto& [stored, want] : cases) {
    SecurityConfig config;
    config.set_type(stored);
    EXPECT_EQ(GetSecurityType(&config), want) << pb::SecurityType_Name(stored);
  }
}

TEST(TimestampGenerator, StaysWithinDeltaOfTheBase) {
  auto gen = NewTimestampGenerator(1000, 30);
  bool below = false;
  bool above = false;
  for (int i = 0; i < 500; ++i) {
    const Timestamp t = gen();
    ASSERT_GE(t, 970);
    ASSERT_LT(t, 1030);
    below |= t < 1000;
    above |= t > 1000;
  }
  EXPECT_TRUE(below && above);
  EXPECT_GT(NowTime(), 1700000000);
}

}  // namespace
}  // namespace zerran::common::protocol
