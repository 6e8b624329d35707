#pragma once
// Recognises the BitTorrent peer handshake.
#include <cstdint>
#include <span>
#include <string>

#include "zerran-core/common/errors/errors.h"

namespace zerran::common::protocol::bittorrent {

class SniffHeader {
 public:
  std::string Protocol() const { return "bittorrent"; }
  std::string Domain() const { return {}; }
};

// The byte 19 followed by "BitTorrent protocol". Errc::no_clue below 20 bytes;
// "not bittorrent header" otherwise.
Result<SniffHeader> SniffBittorrent(std::span<const std::uint8_t> payload);

}  // namespace zerran::common::protocol::bittorrent
