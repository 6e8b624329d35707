/*
 * Answers a SOCKS client up to the point where its request is known, and returns that request to
 * the caller. Handshake reads two bytes and branches on the version: Handshake4 reads port,
 * address and user id and replies once, while Handshake5 first goes through Auth5 and then reads
 * command and address. The steps must keep the order of the wire, since each read starts where the
 * last one stopped. A session changes none of its own state, and the success reply goes out before
 * the caller has even seen the request.
 */
#include "zerran-core/proxy/socks/handshake.h"

#include <algorithm>
#include <array>

#include "zerran-core/common/buf/buffer.h"
#include "zerran-core/common/buf/copy.h"
#include "zerran-core/common/net/records.h"
#include "zerran-core/proxy/socks/config.pb.h"
#include "zerran-core/proxy/socks/errors.h"

namespace zerran::proxy::socks {
namespace {

namespace buf = common::buf;
namespace net = common::net;
namespace pb = core::proxy::socks;
using common::protocol::RequestCommand;
using common::protocol::RequestHeader;

buf::Task<Result<void>> WriteReply(buf::ByteWriter& writer, std::span<const std::uint8_t> bytes) {
  co_return co_await buf::WriteAllBytes(writer, bytes);
}

// SOCKS 4 replies always name 0.0.0.0:0; clients ignore the address.
buf::Task<Result<void>> WriteSocks4Reply(buf::ByteWriter& writer, std::uint8_t code) {
  const std::array<std::uint8_t, 8> reply{0x00, code, 0, 0, 0, 0, 0, 0};
  co_return co_await WriteReply(writer, reply);
}

// Puts the whole reply in one buffer before writing, so an address that cannot be serialized fails
// before a single byte has gone out.
buf::Task<Result<void>> WriteSocks5Reply(buf::ByteWriter& writer, std::uint8_t code, const net::Address& address,
                                         net::Port port) {
  auto reply = buf::Buffer::New();
  const std::array<std::uint8_t, 3> head{kSocks5Version, code, 0x00};
  reply.Write(head);
  if (auto r = AddressParser().WriteAddressPort(reply, address, port); !r) co_return r;
  co_return co_await WriteReply(writer, reply.Bytes());
}

// The refusal of a request; the client learns only that the command is not served.
buf::Task<Result<void>> WriteSocks5Refusal(buf::ByteWriter& writer) {
  // The address fields are mandatory in the reply, so a refusal fills them with the any address
  // and port 0.
  co_return co_await WriteSocks5Reply(writer, kStatusCmdNotSupport, net::AnyIP, 0);
}

// version differs by step: 0x05 when a method is chosen, 0x01 for the outcome of the password
// check.
buf::Task<Result<void>> WriteSocks5AuthReply(buf::ByteWriter& writer, std::uint8_t version, std::uint8_t status) {
  const std::array<std::uint8_t, 2> reply{version, status};
  co_return co_await WriteReply(writer, reply);
}

}  // namespace

const common::protocol::AddressSerializer& AddressParser() {
  namespace protocol = common::protocol;
  // Built on first use and shared by later calls; initialization of a function's static is
  // thread-safe.
  static const protocol::AddressSerializer parser = protocol::NewAddressParser({
      protocol::AddressFamilyByte(0x01, net::AddressFamilyIPv4),
      protocol::AddressFamilyByte(0x03, net::AddressFamilyDomain),
      protocol::AddressFamilyByte(0x04, net::AddressFamilyIPv6),
  });
  return parser;
}

buf::Task<Result<UsernamePassword>> ReadUsernamePassword(buf::ByteReader& reader) {
  auto b = buf::Buffer::New();
  // Version and the user name's length.
  if (auto r = co_await b.ReadFullFrom(reader, 2); !r) co_return unexpected(std::move(r.error()));
  // For the name bob this is 3; the next read then takes 4 bytes, the name and the password's
  // length, which sits at index 3. The largest such read is 255 + 1 bytes.
  const std::int32_t user_length = b.Byte(1);
  b.Clear();
  if (auto r = co_await b.ReadFullFrom(reader, user_length + 1); !r) co_return unexpected(std::move(r.error()));
  UsernamePassword out;
  out.username.assign(reinterpret_cast<const char*>(b.Bytes().data()), static_cast<std::size_t>(user_length));
  // Must be taken before Clear, since the password reuses the same buffer.
  const std::int32_t password_length = b.Byte(user_length);
  b.Clear();
  if (auto r = co_await b.ReadFullFrom(reader, password_length); !r) co_return unexpected(std::move(r.error()));
  out.password = b.String();
  co_return out;
}

buf::Task<Result<std::string>> ReadUntilNull(buf::ByteReader& reader) {
  auto b = buf::Buffer::New();
  for (;;) {
    // Tested before the read, so there is room for the next byte and input without a NUL ends in
    // an error once the buffer is full.
    if (b.IsFull()) co_return unexpected(NewError("buffer overrun"));
    if (auto r = co_await b.ReadFullFrom(reader, 1); !r) co_return unexpected(std::move(r.error()));
    if (b.Byte(b.Len() - 1) == 0x00) {
      // Cuts off the NUL that was just read, so a NUL as the first byte gives an empty string.
      b.Resize(0, b.Len() - 1);
      co_return b.String();
    }
  }
}

ServerSession::ServerSession(std::shared_ptr<const pb::ServerConfig> config, net::Address address, net::Port port,
                             net::Address client_address)
    : config_(std::move(config)),
      address_(std::move(address)),
      port_(port),
      client_address_(std::move(client_address)) {}

// An unknown name and a wrong password both give false, so the caller answers them alike.
bool ServerSession::HasAccount(const UsernamePassword& pair) const {
  const auto it = config_->accounts().find(pair.username);
  return it != config_->accounts().end() && it->second == pair.password;
}

buf::Task<Result<RequestHeader>> ServerSession::Handshake(buf::ByteReader& reader, buf::ByteWriter& writer) const {
  auto head = buf::Buffer::New();
  if (auto r = co_await head.ReadFullFrom(reader, 2); !r) {
    co_return unexpected(NewError("insufficient header").Base(std::move(r.error())));
  }
  const std::uint8_t version = head.Byte(0);
  // In SOCKS 4 this byte is the command, in SOCKS 5 the number of methods the client offers, so
  // its meaning is left to the branch that receives it.
  const std::uint8_t second = head.Byte(1);
  head.Release();
  switch (version) {
    case kSocks4Version: co_return co_await Handshake4(second, reader, writer);
    case kSocks5Version: co_return co_await Handshake5(second, reader, writer);
    default: co_return unexpected(NewError("unknown Socks version: ", version));
  }
}

buf::Task<Result<RequestHeader>> ServerSession::Handshake4(std::uint8_t command, buf::ByteReader& reader,
                                                           buf::ByteWriter& writer) const {
  // SOCKS 4 has no password step, so letting it through would skip the account check. The
  // rejection goes out before the rest of the request is read.
  if (config_->auth_type() == pb::PASSWORD) {
    (void)co_await WriteSocks4Reply(writer, kSocks4RequestRejected);
    co_return unexpected(NewError("socks 4 is not allowed when auth is required."));
  }
  RequestHeader request;
  {
    auto b = buf::Buffer::New();
    if (auto r = co_await b.ReadFullFrom(reader, 6); !r) {
      co_return unexpected(NewError("insufficient header").Base(std::move(r.error())));
    }
    // The port comes high byte first: 0x01 0xBB gives 0x01 << 8 | 0xBB = 443. The four address
    // bytes follow it.
    request.port = static_cast<net::Port>(b.Byte(0) << 8 | b.Byte(1));
    request.address = net::IPAddress(b.BytesRange(2, 6));
  }
  // The user id means nothing to us.
  if (auto user_id = co_await ReadUntilNull(reader); !user_id) co_return unexpected(std::move(user_id.error()));
  // 4a: an address 0.0.0.x asks for the name behind the user id.
  if (request.address.IPBytes()[0] == 0x00) {
    // The name can only be read now that the user id before it has been consumed.
    auto domain = co_await ReadUntilNull(reader);
    if (!domain) co_return unexpected(NewError("failed to read domain for socks 4a").Base(std::move(domain.error())));
    request.address = net::ParseAddress(*domain);
  }
  // Checked only after the address is complete, so an unsupported command has had its whole
  // request read before the rejection.
  if (command != kCmdTCPConnect) {
    (void)co_await WriteSocks4Reply(writer, kSocks4RequestRejected);
    co_return unexpected(NewError("unsupported command: ", command));
  }
  request.version = kSocks4Version;
  request.command = RequestCommand::TCP;
  if (auto r = co_await WriteSocks4Reply(writer, kSocks4RequestGranted); !r) co_return unexpected(std::move(r.error()));
  co_return request;
}

buf::Task<Result<std::string>> ServerSession::Auth5(std::uint8_t methods, buf::ByteReader& reader,
                                                    buf::ByteWriter& writer) const {
  auto offered = buf::Buffer::New();
  if (auto r = co_await offered.ReadFullFrom(reader, methods); !r) {
    co_return unexpected(NewError("failed to read auth methods").Base(std::move(r.error())));
  }
  const bool password = config_->auth_type() == pb::PASSWORD;
  const std::uint8_t wanted = password ? kAuthPassword : kAuthNotRequired;
  const auto offered_bytes = offered.Bytes();
  // Exactly one method is acceptable, with no fallback: with passwords on, a client offering only
  // 0x00 gets 0xFF and an error.
  if (std::ranges::find(offered_bytes, wanted) == offered_bytes.end()) {
    (void)co_await WriteSocks5AuthReply(writer, kSocks5Version, kAuthNoMatchingMethod);
    co_return unexpected(NewError("no matching auth method"));
  }
  if (auto r = co_await WriteSocks5AuthReply(writer, kSocks5Version, wanted); !r) {
    co_return unexpected(NewError("failed to write auth response").Base(std::move(r.error())));
  }
  // With an empty name Handshake5 leaves the request's user unset.
  if (!password) co_return std::string();

  auto pair = co_await ReadUsernamePassword(reader);
  if (!pair) {
    co_return unexpected(
        NewError("failed to read username and password for authentication").Base(std::move(pair.error())));
  }
  // Status replies carry the sub-negotiation's own version, 0x01.
  if (!HasAccount(*pair)) {
    (void)co_await WriteSocks5AuthReply(writer, 0x01, 0xFF);
    co_return unexpected(NewError("invalid username or password"));
  }
  if (auto r = co_await WriteSocks5AuthReply(writer, 0x01, 0x00); !r) {
    co_return unexpected(NewError("failed to write auth response").Base(std::move(r.error())));
  }
  co_return std::move(pair->username);
}

buf::Task<Result<RequestHeader>> ServerSession::Handshake5(std::uint8_t methods, buf::ByteReader& reader,
                                                           buf::ByteWriter& writer) const {
  // Nothing of the request is read until the client has passed authentication.
  auto username = co_await Auth5(methods, reader, writer);
  if (!username) co_return unexpected(std::move(username.error()));

  std::uint8_t command = 0;
  {
    // Version (not checked), command, reserved.
    auto b = buf::Buffer::New();
    if (auto r = co_await b.ReadFullFrom(reader, 3); !r) {
      co_return unexpected(NewError("failed to read request").Base(std::move(r.error())));
    }
    command = b.Byte(1);
  }

  RequestHeader request;
  request.version = kSocks5Version;
  if (!username->empty()) request.user.email = std::move(*username);
  // The refusals below go out before the destination is read. Each ends the handshake with an
  // error, so no later step here meets the unread bytes.
  switch (command) {
    case kCmdTCPConnect:
    case kCmdTorResolve:
    case kCmdTorResolvePTR: request.command = RequestCommand::TCP; break;
    case kCmdUDPAssociate:
      if (!config_->udp_enabled()) {
        (void)co_await WriteSocks5Refusal(writer);
        co_return unexpected(NewError("UDP is not enabled."));
      }
      request.command = RequestCommand::UDP;
      break;
    case kCmdTCPBind:
      (void)co_await WriteSocks5Refusal(writer);
      co_return unexpected(NewError("TCP bind is not supported."));
    default:
      (void)co_await WriteSocks5Refusal(writer);
      co_return unexpected(NewError("unknown command ", command));
  }

  // The type byte decides how much follows: 4 address bytes for 0x01, 16 for 0x04, and for 0x03 a
  // length byte and the name. The port comes last.
  auto destination = co_await AddressParser().ReadAddressPort(nullptr, reader);
  if (!destination) co_return unexpected(NewError("failed to read address").Base(std::move(destination.error())));
  request.address = std::move(destination->address);
  request.port = destination->port;

  // The reply names where the client reaches us. For UDP that is where datagrams go: the
  // configured address, else a loopback client's own address (a listener on any address is
  // reachable there), else the listening address.
  net::Address reply_address = address_;
  // A TCP request keeps address_. The port in the reply is port_ for both commands, so a UDP
  // client is sent to the same port number as the inbound's gateway.
  if (request.command == RequestCommand::UDP) {
    if (config_->has_address()) {
      reply_address = net::AsAddress(&config_->address());
    } else if (client_address_ == net::LocalHostIP || client_address_ == net::LocalHostIPv6) {
      reply_address = client_address_;
    }
  }
  if (auto r = co_await WriteSocks5Reply(writer, kStatusSuccess, reply_address, port_); !r) {
    co_return unexpected(std::move(r.error()));
  }
  co_return request;
}

}  // namespace zerran::proxy::socks
