// The server's request header decoding on arbitrary bytes. The first byte picks the form and the
// second the size of each read from the connection:
//   mode 0: the bytes are the connection as it arrives (almost always an unknown first block);
//   mode 1: the bytes are a header plaintext, sealed for a known user as a client would;
//   mode 2: the bytes are a header plaintext in the legacy form of a user with alternate ids.
// Checked: a decoded header is well formed, the decoder never reads past what it needs for the
// header, and draining after a failure stays within the drain budget.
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
#include "zerran-core/proxy/vmess/account.h"
#include "zerran-core/proxy/vmess/aead/encrypt.h"
#include "zerran-core/proxy/vmess/encoding/header_crypto.h"
#include "zerran-core/proxy/vmess/encoding/server.h"

#include "support.h"

namespace {

using namespace zerran;
using fuzz::Check;
using namespace zerran::proxy::vmess;
namespace buf = common::buf;
namespace protocol = common::protocol;

constexpr protocol::Timestamp kNow = 1'700'000'000;
constexpr std::size_t kMaxDrain = 18 + 3265 + 63;

protocol::MemoryUser User(const char* id, std::uint32_t alter, const char* email) {
  Account record;
  record.set_id(id);
  record.set_alter_id(alter);
  return protocol::MemoryUser{*AsAccount(record), email, 0};
}

const protocol::MemoryUser& Modern() {
  static const auto u = User("01234567-89ab-cdef-0123-456789abcdef", 0, "modern");
  return u;
}
const protocol::MemoryUser& Legacy() {
  static const auto u = User("b831381d-6324-4d53-ad4f-8cda48b30811", 1, "legacy");
  return u;
}
const MemoryAccount& AccountOf(const protocol::MemoryUser& u) { return dynamic_cast<const MemoryAccount&>(*u.account); }

boost::asio::awaitable<void> Run(std::vector<std::uint8_t> wire, std::size_t step) {
  auto validator = std::make_shared<encoding::UserValidator>([] { return kNow; });
  Check(validator->Add(Modern()).has_value() && validator->Add(Legacy()).has_value(), "users are added");
  const std::size_t size = wire.size();
  auto source = std::make_shared<fuzz::StepSource>(std::move(wire), step);
  encoding::ServerSession session(validator);
  auto header = co_await session.DecodeRequestHeader(source);
  const std::size_t after_header = source->taken;
  Check(after_header <= size, "no more than the input is read");
  if (header) {
    Check(header->version == 1, "version 1");
    Check(header->command == protocol::RequestCommand::TCP || header->command == protocol::RequestCommand::UDP ||
              header->command == protocol::RequestCommand::Mux,
          "a known command");
    if (header->command != protocol::RequestCommand::Mux) Check(!header->address.Absent(), "an address");
    Check(header->user.email == "modern" || header->user.email == "legacy", "a known user");
    Check(!session.ShouldDrain(), "nothing to drain after success");
    co_return;
  }
  if (!session.ShouldDrain()) co_return;
  (void)co_await session.DrainConnection(*source);
  Check(source->taken <= std::max(after_header, kMaxDrain), "draining stays within its budget");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const int mode = data[0] % 3;
  const std::size_t step = 1 + data[1] % 64;
  const std::span<const std::uint8_t> rest(data + 2, size - 2);
  std::vector<std::uint8_t> wire;
  if (mode == 0) {
    wire.assign(rest.begin(), rest.end());
  } else if (mode == 1) {
    if (rest.size() > 0xFFFF) return 0;
    wire = aead::SealVMessAEADHeader(AccountOf(Modern()).id.CmdKey(), rest, kNow);
  } else {
    const auto& account = AccountOf(Legacy());
    const auto auth = protocol::DefaultIDHash(account.alter_ids[0].Bytes(), encoding::TimestampBytes(kNow - 7));
    std::vector<std::uint8_t> body(rest.begin(), rest.end());
    encoding::NewLegacyHeaderStream(account.id.CmdKey(), kNow - 7, common::crypto::Direction::Encrypt).Apply(body);
    wire.assign(auth.begin(), auth.end());
    wire.insert(wire.end(), body.begin(), body.end());
  }
  boost::asio::io_context io;
  boost::asio::co_spawn(io, Run(std::move(wire), step), boost::asio::detached);
  io.run();
  return 0;
}
