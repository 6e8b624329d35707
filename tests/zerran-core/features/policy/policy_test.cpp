/*
 * Checks the built-in policy: how the buffer size is read from an environment value, which session
 * limits each level gets, and how setting names become environment names.
 */
#include "zerran-core/features/policy/policy.h"

#include <gtest/gtest.h>

#include "zerran-core/common/platform/env.h"

namespace zerran::features::policy {
namespace {

TEST(DefaultBufferSize, FromEnvironmentValue) {
  struct Case {
    const char* value;
    std::int32_t want;
  };
  // The number counts MiB, so "4" gives 4 << 20 = 4194304. "4096" would be 2^32, too large for the
  // type, and is capped at INT32_MAX. A value that is not wholly a number, such as "2x", falls
  // back to 512 KiB, while "0" gives -1.
  const Case cases[] = {
      {nullptr, 512 * 1024}, {"", 512 * 1024},   {"abc", 512 * 1024},     {"2x", 512 * 1024},
      {"0", -1},             {"1", 1 << 20},     {"4", 4 << 20},          {"4096", INT32_MAX},
  };
  for (const auto& c : cases) EXPECT_EQ(BufferSizeFromEnv(c.value), c.want) << (c.value ? c.value : "unset");
}

TEST(DefaultManager, EveryLevelGetsTheDefaultSessionLevelOneIdlesLonger) {
  DefaultManager m;
  for (std::uint32_t level : {0u, 1u, 255u}) {
    Session s = m.ForLevel(level);
    EXPECT_EQ(s.Timeouts.Handshake, std::chrono::seconds(60));
    EXPECT_EQ(s.Timeouts.ConnectionIdle, std::chrono::seconds(level == 1 ? 600 : 300));
    EXPECT_EQ(s.Timeouts.UplinkOnly, std::chrono::seconds(1));
    EXPECT_EQ(s.Timeouts.DownlinkOnly, std::chrono::seconds(1));
    EXPECT_FALSE(s.Stats.UserUplink || s.Stats.UserDownlink);
    // Compared with the function, not a fixed number, so the check holds whatever default this
    // process has.
    EXPECT_EQ(s.Buffer.PerConnection, DefaultBufferSize());
  }
  System sys = m.ForSystem();
  EXPECT_FALSE(sys.Stats.InboundUplink || sys.Stats.InboundDownlink || sys.Stats.OutboundUplink ||
               sys.Stats.OutboundDownlink);
}

TEST(EnvName, Normalised) {
  EXPECT_EQ(common::platform::NormalizeEnvName(" zerran.buf.readv "), "ZERRAN_BUF_READV");
}

}  // namespace
}  // namespace zerran::features::policy
