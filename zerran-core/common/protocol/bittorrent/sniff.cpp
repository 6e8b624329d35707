/*
 * Checks whether a payload begins with the BitTorrent handshake by comparing its length byte and
 * protocol name.
 */
#include "zerran-core/common/protocol/bittorrent/sniff.h"

#include <algorithm>
#include <string_view>

namespace zerran::common::protocol::bittorrent {
namespace {

inline constexpr errors::Origin NewError{"common/protocol/bittorrent"};

constexpr std::string_view kProtocolName = "BitTorrent protocol";

}  // namespace

Result<SniffHeader> SniffBittorrent(std::span<const std::uint8_t> payload) {
  // A shorter payload gets no_clue even if its bytes already differ, so the caller can tell "too
  // little data" from a definite mismatch.
  if (payload.size() < 1 + kProtocolName.size()) return unexpected(errors::Sentinel(errors::Errc::no_clue));
  if (payload[0] == kProtocolName.size() &&
      std::ranges::equal(payload.subspan(1, kProtocolName.size()), kProtocolName,
                         [](std::uint8_t b, char c) { return b == static_cast<std::uint8_t>(c); })) {
    return SniffHeader{};
  }
  return unexpected(NewError("not bittorrent header"));
}

}  // namespace zerran::common::protocol::bittorrent
