#pragma once
// Response commands: [FNV-1a 32 of the payload][payload]. The only kind is the switch-account
// command (id 1):
//   host length h (1) | host text (h) | port (2) | user id (16) | alter ids (2) | level (1) | minutes (1)
#include <cstdint>
#include <span>
#include <vector>

#include "zerran-core/common/errors/errors.h"
#include "zerran-core/common/protocol/headers.h"

namespace zerran::proxy::vmess::encoding {

inline constexpr std::uint8_t kCommandSwitchAccount = 1;

// The command's bytes, checksum first. A host text longer than 255 bytes fails.
Result<std::vector<std::uint8_t>> MarshalCommand(const common::protocol::CommandSwitchAccount& command);
// "insufficient length" for 4 bytes or fewer, "invalid auth" for a wrong checksum, "Unknown
// command." for an id other than 1, "insufficient length." for a short payload.
Result<common::protocol::CommandSwitchAccount> UnmarshalCommand(std::uint8_t command_id,
                                                                std::span<const std::uint8_t> data);

}  // namespace zerran::proxy::vmess::encoding
