/*
 * Turns a switch-account command into checksummed bytes and back. Both directions walk the same
 * field order with the high byte first, so a change to one layout has to be made in the other. The
 * parser checks the checksum before it looks at the command id or the fields.
 */
#include "zerran-core/proxy/vmess/encoding/commands.h"

#include <algorithm>
#include <string>

#include "zerran-core/common/crypto/checksum.h"
#include "zerran-core/proxy/vmess/encoding/errors.h"

namespace zerran::proxy::vmess::encoding {

using common::protocol::CommandSwitchAccount;

Result<std::vector<std::uint8_t>> MarshalCommand(const CommandSwitchAccount& command) {
  const std::string host = command.host ? command.host.String() : std::string();
  if (host.size() > 255) return unexpected(NewError("host too long: ", host));
  // Four zero bytes keep the checksum's place, since it can be computed only once the payload
  // behind them is complete.
  std::vector<std::uint8_t> out(4);
  out.push_back(static_cast<std::uint8_t>(host.size()));
  out.insert(out.end(), host.begin(), host.end());
  out.push_back(static_cast<std::uint8_t>(command.port >> 8));
  out.push_back(static_cast<std::uint8_t>(command.port));
  out.insert(out.end(), command.id.begin(), command.id.end());
  out.push_back(static_cast<std::uint8_t>(command.alter_ids >> 8));
  out.push_back(static_cast<std::uint8_t>(command.alter_ids));
  out.push_back(static_cast<std::uint8_t>(command.level));
  out.push_back(command.valid_min);
  const std::uint32_t sum = common::crypto::Fnv1a32(std::span(out).subspan(4));
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(sum >> (24 - 8 * i));
  return out;
}

Result<CommandSwitchAccount> UnmarshalCommand(std::uint8_t command_id, std::span<const std::uint8_t> data) {
  // More than four bytes also guarantees that the host length at payload[0] exists.
  if (data.size() <= 4) return unexpected(NewError("insufficient length"));
  const std::uint32_t expected = static_cast<std::uint32_t>(data[0]) << 24 | static_cast<std::uint32_t>(data[1]) << 16 |
                                 static_cast<std::uint32_t>(data[2]) << 8 | data[3];
  const auto payload = data.subspan(4);
  if (common::crypto::Fnv1a32(payload) != expected) return unexpected(NewError("invalid auth"));
  if (command_id != kCommandSwitchAccount) return unexpected(NewError("Unknown command."));

  const std::size_t h = payload[0];
  // 23 is the length byte plus port 2, id 16, alter ids 2, level 1 and minutes 1. An 11-byte host
  // thus needs 34 payload bytes; bytes beyond that are ignored.
  if (payload.size() < h + 23) return unexpected(NewError("insufficient length."));
  CommandSwitchAccount cmd;
  std::size_t pos = 1;
  // A zero length leaves the host unset, which mirrors how an unset host is written.
  if (h > 0) {
    cmd.host = common::net::ParseAddress(std::string(reinterpret_cast<const char*>(payload.data() + pos), h));
  }
  pos += h;
  cmd.port = static_cast<common::net::Port>(payload[pos] << 8 | payload[pos + 1]);
  pos += 2;
  std::copy_n(payload.begin() + static_cast<std::ptrdiff_t>(pos), 16, cmd.id.begin());
  pos += 16;
  cmd.alter_ids = static_cast<std::uint16_t>(payload[pos] << 8 | payload[pos + 1]);
  pos += 2;
  cmd.level = payload[pos++];
  cmd.valid_min = payload[pos];
  return cmd;
}

}  // namespace zerran::proxy::vmess::encoding
