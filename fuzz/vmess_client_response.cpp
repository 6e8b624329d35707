// The client's response header decoding on arbitrary bytes. The first byte picks the form and the
// second the size of each read from the connection:
//   mode 0: the bytes are the connection as it arrives (the length part almost never opens);
//   mode 1: the bytes are a response plaintext, sealed with the session's response keys, with its
//           first byte set to the session's response byte when the third input byte is even;
//   mode 2: the same plaintext in the legacy form (one CFB stream).
// Checked: reading stays within the header plus the drain budget, a decoded command's fields
// survive being encoded and decoded again, and the body reader is ready after success.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "zerran-core/common/errors/errors.h"
#include "zerran-core/proxy/vmess/encoding/client.h"
#include "zerran-core/proxy/vmess/encoding/commands.h"
#include "zerran-core/proxy/vmess/encoding/header_crypto.h"

#include "support.h"

namespace {

using namespace zerran;
using fuzz::Check;
using namespace zerran::proxy::vmess;
namespace buf = common::buf;
namespace protocol = common::protocol;

constexpr std::size_t kMaxDrain = 18 + 3265 + 63;

boost::asio::awaitable<void> Run(std::shared_ptr<encoding::ClientSession> session, std::vector<std::uint8_t> wire,
                                 std::size_t step, std::size_t header_size) {
  auto source = std::make_shared<fuzz::StepSource>(std::move(wire), step);
  auto header = co_await session->DecodeResponseHeader(source);
  if (!header) {
    Check(source->taken <= std::max(header_size, kMaxDrain), "a bad response is drained within the budget");
    co_return;
  }
  Check(session->ResponseReader() != nullptr, "the body reader is ready");
  if (session->IsAEAD()) Check(source->taken == header_size, "exactly the header is read");
  if (header->command) {
    auto bytes = encoding::MarshalCommand(*header->command);
    Check(bytes.has_value(), "a decoded command encodes");
    auto again = encoding::UnmarshalCommand(encoding::kCommandSwitchAccount, *bytes);
    Check(again.has_value(), "an encoded command decodes");
    // The host is left out: its text goes through the address parser, which trims and unbrackets,
    // so odd texts settle only after one round.
    Check(again->port == header->command->port && again->id == header->command->id &&
              again->alter_ids == header->command->alter_ids && again->level == header->command->level &&
              again->valid_min == header->command->valid_min,
          "the command survives a round trip");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const int mode = data[0] % 3;
  const std::size_t step = 1 + data[1] % 64;
  const bool echo = data[2] % 2 == 0;
  std::vector<std::uint8_t> plain(data + 3, data + size);

  auto session = std::make_shared<encoding::ClientSession>(mode != 2, protocol::DefaultIDHash, 0x5eed);
  if (echo && !plain.empty()) plain[0] = session->ResponseHeaderByte();
  std::vector<std::uint8_t> wire;
  std::size_t header_size = plain.size();
  if (mode == 0) {
    wire.assign(data + 3, data + size);
  } else if (mode == 1) {
    if (plain.size() > 0xFFFF) return 0;
    wire = encoding::SealResponseHeader(session->ResponseBodyKey(), session->ResponseBodyIV(), plain);
    header_size = wire.size();
  } else {
    encoding::NewBodyCfbStream(session->ResponseBodyKey(), session->ResponseBodyIV(),
                               common::crypto::Direction::Encrypt)
        .Apply(plain);
    wire = plain;
  }
  boost::asio::io_context io;
  boost::asio::co_spawn(io, Run(session, std::move(wire), step, header_size), boost::asio::detached);
  io.run();
  return 0;
}
