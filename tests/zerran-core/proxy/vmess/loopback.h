/*
 * Turns one UserSpec into the records both ends need, so a client and a server can be set up from
 * the same values and meet on 127.0.0.1. The client dials through LoopbackDialer, which wraps the
 * socket so that a test can look at the bytes written. On the server side EchoDispatcher hands out
 * a link whose far end is a detached coroutine echoing over two pipes. Nothing moves until a test
 * drives the io_context, for example with RunUntil, and the public fields of the dialer and
 * dispatcher are read and set between such runs, without locks.
 */
#pragma once
// Pieces for running the VMess client and server over real loopback connections: users and
// settings records, a dialer that reaches loopback ports and keeps what the client wrote, a fixed
// policy, and a dispatcher whose links echo.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "zerran-core/common/buf/multi_buffer.h"
#include "zerran-core/common/net/records.h"
#include "zerran-core/common/protocol/headers.pb.h"
#include "zerran-core/common/protocol/server_spec.pb.h"
#include "zerran-core/common/protocol/user.pb.h"
#include "zerran-core/common/serial/typed_message.h"
#include "zerran-core/common/session/context.h"
#include "zerran-core/features/policy/policy.h"
#include "zerran-core/features/routing/dispatcher.h"
#include "zerran-core/proxy/vmess/account.h"
#include "zerran-core/transport/internet/dialer.h"
#include "zerran-core/transport/internet/socket_connection.h"
#include "zerran-core/transport/pipe/pipe.h"

namespace zerran::proxy::vmess::loopback {

namespace asio = boost::asio;
namespace buf = common::buf;
namespace pbp = ::zerran::core::common::protocol;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
// Puts the error code in the awaited tuple instead of throwing it, which is why callers unpack
// with `auto [ec] = co_await ...`.
inline constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

inline constexpr const char* kUserID = "27848739-7e62-4138-9fd3-098a63964b6b";
inline constexpr const char* kOtherUserID = "9d0b2f2c-6c1e-4f55-8e3b-3f3c1d2e4a5b";

// Tests fill this with designated initializers such as `{.security = ..., .tests = ...}`, which
// must follow declaration order, so reordering the fields breaks their build.
struct UserSpec {
  std::string id = kUserID;
  pbp::SecurityType security = pbp::AUTO;
  std::string tests;
  std::uint32_t alter_id = 0;
  std::string email = "love@example.com";
  std::uint32_t level = 0;
};

// The account is packed as a typed message inside the user, the form in which an endpoint's
// configuration carries it.
inline pbp::User UserRecord(const UserSpec& u) {
  Account account;
  account.set_id(u.id);
  account.set_alter_id(u.alter_id);
  account.mutable_security_settings()->set_type(u.security);
  account.set_tests_enabled(u.tests);
  pbp::User user;
  user.set_level(u.level);
  user.set_email(u.email);
  *user.mutable_account() = common::serial::ToTypedMessage(account);
  return user;
}

// Goes through UserRecord, so a server's validator parses the very record that a client's endpoint
// holds.
inline common::protocol::MemoryUser MemoryUserOf(const UserSpec& u) {
  auto user = common::protocol::ToMemoryUser(UserRecord(u));
  EXPECT_TRUE(user.has_value());
  return *user;
}

inline pbp::ServerEndpoint Endpoint(std::uint16_t port, std::vector<UserSpec> users) {
  pbp::ServerEndpoint e;
  // Four raw address bytes. The explicit length is needed because the literal holds zeros: without
  // it the string would stop after 0x7f and be one byte long.
  e.mutable_address()->set_ip(std::string("\x7f\x00\x00\x01", 4));
  e.set_port(port);
  for (const auto& u : users) *e.add_user() = UserRecord(u);
  return e;
}

// Gives each part its own Buffer, so the boundaries between parts reach the writer; tests of
// datagrams depend on that. An empty list gives an empty MultiBuffer.
inline buf::MultiBuffer Buffers(std::initializer_list<std::string_view> parts) {
  buf::MultiBuffer mb;
  for (auto p : parts) {
    mb.push_back(buf::Buffer::New());
    mb.back().WriteString(p);
  }
  return mb;
}

// Joins recorded writes back into the stream they formed: {1, 2} and {3} become {1, 2, 3}.
inline std::vector<std::uint8_t> Concat(const std::vector<std::vector<std::uint8_t>>& parts) {
  std::vector<std::uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A connection that keeps every write it passes on, one entry per write call.
class RecordingConnection final : public transport::internet::Connection {
 public:
  explicit RecordingConnection(transport::internet::ConnectionPtr inner) : inner_(std::move(inner)) {}
  asio::awaitable<Result<std::size_t>> Read(std::span<std::uint8_t> out) override { return inner_->Read(out); }
  asio::awaitable<Result<std::size_t>> Write(std::span<const std::uint8_t> bytes) override {
    // Write is a plain function returning the inner awaitable, so this copy is made at the call,
    // before any byte moves. An entry thus shows what was offered, even if the inner write then
    // fails.
    writes.emplace_back(bytes.begin(), bytes.end());
    return inner_->Write(bytes);
  }
  Result<void> Close() override { return inner_->Close(); }
  common::net::Destination LocalAddr() const override { return inner_->LocalAddr(); }
  common::net::Destination RemoteAddr() const override { return inner_->RemoteAddr(); }
  Result<void> SetReadDeadline(std::optional<std::chrono::steady_clock::time_point> at) override {
    return inner_->SetReadDeadline(at);
  }
  asio::any_io_executor GetExecutor() const override { return inner_->GetExecutor(); }

  std::vector<std::vector<std::uint8_t>> writes;

 private:
  transport::internet::ConnectionPtr inner_;
};

// Dials 127.0.0.1 at the destination's port whatever its address says, records the destinations
// and keeps the connections it made. The first dials fail with the given texts.
class LoopbackDialer final : public transport::internet::Dialer {
 public:
  asio::awaitable<Result<transport::internet::ConnectionPtr>> Dial(common::Context,
                                                                    common::net::Destination dest) override {
    // Recorded before anything can fail, so failed attempts count too and the size doubles as the
    // attempt's number.
    dials.push_back(dest);
    // With two failures listed, the first dial has size 1 and gets failures[0], the second gets
    // failures[1], and the third, 3 <= 2 being false, really connects. An empty list lets each
    // dial try.
    if (dials.size() <= failures.size()) co_return unexpected(Error("fake", failures[dials.size() - 1]));
    tcp::socket s(co_await asio::this_coro::executor);
    auto [ec] = co_await s.async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), dest.port), kTuple);
    if (ec) co_return unexpected(Error("fake", ec.message()));
    // The client and `conns` share this object, so its writes can still be read after the client
    // has dropped it.
    auto conn = std::make_shared<RecordingConnection>(transport::internet::NewSocketConnection(std::move(s)));
    conns.push_back(conn);
    co_return conn;
  }
  std::optional<common::net::Address> Address() const override { return std::nullopt; }

  std::vector<common::net::Destination> dials;
  std::vector<std::string> failures;
  std::vector<std::shared_ptr<RecordingConnection>> conns;
};

// Every level gets the same session policy.
class FixedPolicy final : public features::PassiveFeature<features::policy::Manager> {
 public:
  explicit FixedPolicy(features::policy::Session s) : s_(s) {}
  features::policy::Session ForLevel(std::uint32_t) const override { return s_; }
  features::policy::System ForSystem() const override { return {}; }

 private:
  features::policy::Session s_;
};

// Limits short enough for a connection that stalls to end within a test.
inline features::policy::Session ShortSession() {
  // Each timeout is below RunUntil's default limit of 5 s, so a stalled connection can end by
  // policy before the waiting test gives up.
  features::policy::Session s;
  s.Timeouts = {.Handshake = 2s, .ConnectionIdle = 3s, .UplinkOnly = 1s, .DownlinkOnly = 1s};
  s.Buffer.PerConnection = -1;
  return s;
}

// The client looks for its target in the context's outbound; a bare Context makes Process fail
// with "target not specified".
inline common::Context TargetContext(common::net::Destination target) {
  auto outbound = std::make_shared<common::session::Outbound>();
  outbound->target = std::move(target);
  return common::session::ContextWithOutbound(common::Context(), outbound);
}

// Echoes what comes until `expect` bytes went back, then ends its side; the request side is
// read on until it ends, so the other end decides when the connection is over.
inline asio::awaitable<void> EchoThenClose(std::size_t expect, transport::Link link) {
  std::size_t echoed = 0;
  // Whole reads are echoed, so the total may pass `expect`: with 10 expected and two reads of 6,
  // both go back and 12 ends the loop. With 0 nothing is echoed and the writer closes at once.
  while (echoed < expect) {
    auto mb = co_await link.reader->ReadMultiBuffer();
    if (!mb) break;
    // Counted before the buffers are moved into the write below.
    echoed += static_cast<std::size_t>(buf::Len(*mb));
    if (!co_await link.writer->WriteMultiBuffer(std::move(*mb))) co_return;
  }
  (void)common::Close(*link.writer);
  while (co_await link.reader->ReadMultiBuffer()) {
  }
}

// Records each destination and context it is given, and answers with a link to its own echo.
class EchoDispatcher final : public features::PassiveFeature<features::routing::Dispatcher> {
 public:
  asio::awaitable<Result<transport::Link>> Dispatch(common::Context ctx, common::net::Destination dest) override {
    dests.push_back(dest);
    contexts.push_back(ctx);
    auto up = transport::pipe::New();
    auto down = transport::pipe::New();
    auto executor = co_await asio::this_coro::executor;
    // The pipes are crossed: the far end reads `up` and writes `down`, while the caller gets the
    // other two ends and so reads what was echoed.
    transport::Link far{up.reader, down.writer};
    // The link moves into the coroutine's own frame, so the detached echo can outlive this
    // Dispatch call.
    asio::co_spawn(executor, EchoThenClose(expect, std::move(far)), asio::detached);
    co_return transport::Link{down.reader, up.writer};
  }

  // Read at each Dispatch, so it must be set before the connection under test arrives.
  std::size_t expect = 0;
  std::vector<common::net::Destination> dests;
  std::vector<common::Context> contexts;
};

// Runs io until `done` holds or the limit passes; whether it holds.
template <typename F>
bool RunUntil(asio::io_context& io, F done, std::chrono::milliseconds limit = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // An io_context that ran out of work stays stopped, and without this the next run would return
  // at once.
  io.restart();
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    // Zero from a stopped context means no work is left, so `done` can no longer change. Zero
    // without a stop means the deadline passed, and the loop condition ends it.
    if (io.run_one_until(deadline) == 0 && io.stopped()) break;
  }
  return done();
}

}  // namespace zerran::proxy::vmess::loopback
