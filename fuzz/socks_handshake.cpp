// The SOCKS server's handshake reader and the datagram header on arbitrary bytes. The first byte
// picks the form: its low bit the datagram header or the handshake, the next bit the settings
// (no authentication with UDP, or passwords), the rest the size of each read. Checked: the
// handshake never takes more than the input and comes out the same whatever the read size; a
// request it accepts is well formed for its version and settings; its replies are the protocol's;
// a decoded datagram's header and payload are the whole input, and re-encoding them reads back
// the same.
#include <cstdint>
#include <span>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "zerran-core/common/buf/buffer.h"
#include "zerran-core/proxy/socks/config.pb.h"
#include "zerran-core/proxy/socks/handshake.h"
#include "zerran-core/proxy/socks/udp_packet.h"

#include "support.h"

namespace {

using namespace zerran;
using fuzz::Check;
namespace buf = common::buf;
namespace net = common::net;
using common::protocol::RequestCommand;
using proxy::socks::ServerSession;

class ReplySink final : public buf::ByteWriter {
 public:
  buf::Task<Result<std::size_t>> Write(std::span<const std::uint8_t> bytes) override {
    data.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    co_return bytes.size();
  }
  std::string data;
};

struct Outcome {
  std::string text;  // the request or the error
  std::string reply;
  std::size_t taken = 0;
};

boost::asio::awaitable<void> Handshake(std::shared_ptr<const core::proxy::socks::ServerConfig> config,
                                       std::span<const std::uint8_t> input, std::size_t step, Outcome& out) {
  ServerSession session(config, net::ParseAddress("127.0.0.1"), 1080, net::ParseAddress("127.0.0.1"));
  fuzz::StepSource source(input, step);
  ReplySink sink;
  auto request = co_await session.Handshake(source, sink);
  out.taken = source.taken;
  out.reply = sink.data;
  if (!request) {
    out.text = request.error().Text();
    Check(!out.text.empty(), "a failure says why");
    co_return;
  }
  const auto& r = *request;
  Check(!r.address.Absent(), "an accepted request names an address");
  Check(r.version == 4 || r.version == 5, "version 4 or 5");
  if (r.version == 4) {
    Check(r.command == RequestCommand::TCP, "SOCKS 4 only connects");
    Check(config->auth_type() != core::proxy::socks::PASSWORD, "SOCKS 4 is refused with passwords");
    Check(out.reply == std::string("\x00\x5a\x00\x00\x00\x00\x00\x00", 8), "SOCKS 4 is granted with its reply");
  } else {
    Check(r.command == RequestCommand::TCP || (r.command == RequestCommand::UDP && config->udp_enabled()),
          "UDP only when enabled");
    Check(r.user.email.empty() == (config->auth_type() != core::proxy::socks::PASSWORD),
          "a user exactly when passwords are required");
    Check(out.reply.size() >= 2 + 10 && out.reply[0] == 0x05, "SOCKS 5 replies");
    Check(out.reply.substr(out.reply.size() - 10, 3) == std::string("\x05\x00\x00", 3), "the request succeeded");
  }
  out.text = r.Destination().String() + " " + r.user.email;
}

void Datagram(std::span<const std::uint8_t> input) {
  if (input.size() > static_cast<std::size_t>(buf::Size)) input = input.first(buf::Size);
  auto packet = buf::Buffer::New();
  packet.Write(input);
  auto header = proxy::socks::DecodeUDPPacket(packet);
  if (!header) {
    Check(!header.error().Text().empty(), "a dropped datagram says why");
    return;
  }
  Check(input.size() > 4 && input[2] == 0, "only whole datagrams of fragment 0");
  Check(packet.End() == static_cast<std::int32_t>(input.size()), "the payload runs to the datagram's end");
  const std::string payload = packet.String();
  auto encoded = proxy::socks::EncodeUDPPacket(*header, packet.Bytes());
  Check(encoded.has_value(), "a decoded header encodes");
  auto again = proxy::socks::DecodeUDPPacket(*encoded);
  Check(again.has_value() && again->address == header->address && again->port == header->port,
        "the header reads back the same");
  Check(encoded->String() == payload.substr(0, static_cast<std::size_t>(encoded->Len())),
        "the payload reads back the same, cut only at the Buffer's end");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> input(data + 1, size - 1);
  if ((data[0] & 1) != 0) {
    Datagram(input);
    return 0;
  }
  auto config = std::make_shared<core::proxy::socks::ServerConfig>();
  if ((data[0] & 2) != 0) {
    config->set_auth_type(core::proxy::socks::PASSWORD);
    (*config->mutable_accounts())["user"] = "pass";
  } else {
    config->set_udp_enabled(true);
  }
  const std::size_t step = 1 + (data[0] >> 2);
  Outcome cut;
  Outcome whole;
  boost::asio::io_context io;
  boost::asio::co_spawn(io, Handshake(config, input, step, cut), boost::asio::detached);
  boost::asio::co_spawn(io, Handshake(config, input, input.size() + 1, whole), boost::asio::detached);
  io.run();
  Check(cut.taken <= input.size(), "never more than the input");
  Check(cut.text == whole.text && cut.reply == whole.reply && cut.taken == whole.taken,
        "the read size changes nothing");
  return 0;
}
