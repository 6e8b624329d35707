#include "zerran-core/common/protocol/bittorrent/sniff.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zerran::common::protocol::bittorrent {
namespace {

TEST(SniffBittorrent, Handshakes) {
  const std::string handshake = std::string("\x13") + "BitTorrent protocol" + std::string(8, '\0') + "infohash";
  struct Case {
    std::string name;
    std::string payload;
    std::string want;  // "ok", "<no clue>" or the error text
  };
  const std::vector<Case> cases = {
      {"handshake", handshake, "ok"},
      {"exactly the name", handshake.substr(0, 20), "ok"},
      {"one byte short", handshake.substr(0, 19), "<no clue>"},
      {"empty", "", "<no clue>"},
      {"wrong length byte", "\x12" + handshake.substr(1), "common/protocol/bittorrent: not bittorrent header"},
      {"wrong case", std::string("\x13") + "bittorrent protocol", "common/protocol/bittorrent: not bittorrent header"},
  };
  for (const auto& c : cases) {
    auto got = SniffBittorrent({reinterpret_cast<const std::uint8_t*>(c.payload.data()), c.payload.size()});
    if (c.want == "ok") {
      ASSERT_TRUE(got) << c.name << ": " << got.error().Text();
      EXPECT_EQ(got->Protocol(), "bittorrent");
      EXPECT_EQ(got->Domain(), "");
    } else if (c.want == "<no clue>") {
      ASSERT_FALSE(got) << c.name;
      EXPECT_TRUE(errors::Is(got.error(), errors::Errc::no_clue)) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().Text(), c.want) << c.name;
    }
  }
}

}  // namespace
}  // namespace zerran::common::protocol::bittorrent
