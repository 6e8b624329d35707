/*
 * Checks that a switch-account command survives marshalling and unmarshalling unchanged, and that
 * damaged or oversized input is refused. The bytes begin with a four-byte big-endian FNV-1a
 * checksum of everything behind it, followed by the host with a one-byte length and the fixed-size
 * fields. The tests share one sample command in which only the host varies.
 */
#include "zerran-core/proxy/vmess/encoding/commands.h"

#include <gtest/gtest.h>

#include "zerran-core/common/crypto/checksum.h"

namespace zerran::proxy::vmess::encoding {
namespace {

using common::protocol::CommandSwitchAccount;
using Vec = std::vector<std::uint8_t>;

CommandSwitchAccount Command(common::net::Address host) {
  CommandSwitchAccount c;
  c.host = std::move(host);
  c.port = 12458;
  for (std::size_t i = 0; i < c.id.size(); ++i) c.id[i] = static_cast<std::uint8_t>(0xA0 + i);
  c.level = 7;
  // The two bytes differ, so a byte swap on one side alone would come back as 0x0201.
  c.alter_ids = 0x0102;
  c.valid_min = 5;
  return c;
}

TEST(Command, MarshalThenUnmarshal) {
  const common::net::Address hosts[] = {
      common::net::DomainAddress("switch.example"),
      common::net::ParseAddress("10.1.2.3"),
      common::net::ParseAddress("2001:db8::5"),
      common::net::Address(),
  };
  for (const auto& host : hosts) {
    SCOPED_TRACE(host.String());
    const auto cmd = Command(host);
    auto bytes = MarshalCommand(cmd);
    ASSERT_TRUE(bytes.has_value());
    // An empty address contributes no host bytes, whatever text String() gives for it.
    const std::size_t host_len = host ? host.String().size() : 0;
    // For "switch.example" this is 4 checksum bytes + 14 host bytes + 23 others = 41.
    EXPECT_EQ(bytes->size(), 4 + host_len + 23);
    auto back = UnmarshalCommand(kCommandSwitchAccount, *bytes);
    ASSERT_TRUE(back.has_value()) << back.error().Text();
    EXPECT_EQ(back->host, host);
    EXPECT_EQ(back->port, cmd.port);
    EXPECT_EQ(back->id, cmd.id);
    EXPECT_EQ(back->level, cmd.level);
    EXPECT_EQ(back->alter_ids, cmd.alter_ids);
    EXPECT_EQ(back->valid_min, cmd.valid_min);
  }
}

TEST(Command, UnmarshalRejections) {
  const Vec good = *MarshalCommand(Command(common::net::DomainAddress("a.b")));
  Vec bad_sum = good;
  // Only the checksum is damaged; the payload behind it stays valid.
  bad_sum[0] ^= 0x80;
  // A payload that claims a 10-byte host but stops short, with a correct checksum.
  Vec short_payload = {0, 0, 0, 0, 10, 'a', 'b'};
  const std::uint32_t sum = common::crypto::Fnv1a32(std::span(short_payload).subspan(4));
  for (int i = 0; i < 4; ++i) short_payload[i] = static_cast<std::uint8_t>(sum >> (24 - 8 * i));

  // The final period tells two length checks apart: without it, nothing follows the checksum; with
  // it, the payload ends inside a field.
  const struct Case {
    const char* name;
    std::uint8_t id;
    Vec bytes;
    std::string error;
  } cases[] = {
      {"empty", 1, {}, "proxy/vmess/encoding: insufficient length"},
      {"checksum only", 1, Vec(good.begin(), good.begin() + 4), "proxy/vmess/encoding: insufficient length"},
      {"bad checksum", 1, bad_sum, "proxy/vmess/encoding: invalid auth"},
      {"other command", 2, good, "proxy/vmess/encoding: Unknown command."},
      {"short payload", 1, short_payload, "proxy/vmess/encoding: insufficient length."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = UnmarshalCommand(c.id, c.bytes);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), c.error);
  }
}

TEST(Command, HostTooLongForItsLengthByte) {
  // 255 is the largest value one byte holds; 256 would wrap to 0.
  EXPECT_FALSE(MarshalCommand(Command(common::net::DomainAddress(std::string(256, 'h')))).has_value());
  EXPECT_TRUE(MarshalCommand(Command(common::net::DomainAddress(std::string(255, 'h')))).has_value());
}

}  // namespace
}  // namespace zerran::proxy::vmess::encoding
