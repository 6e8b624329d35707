/*
 * Runs the client's outbound handler against a server end that the tests play themselves, and
 * checks the request header, the body's framing, error texts and the choice of server. A typical
 * test starts Process over pipes, writes as the application, accepts the dialed connection, reads
 * the header, answers, and waits for the result. The header must be read before the body or the
 * answer, because both are coded from what it carried. Tests that loop share one dialer, so those
 * that look at conns[0] clear the list after each round. The last two tests need no connection:
 * they check the header form and the environment switches.
 */
#include "zerran-core/proxy/vmess/outbound/outbound.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "fixture.h"
#include "zerran-core/common/buf/copy.h"
#include "zerran-core/common/uuid/uuid.h"
#include "zerran-core/proxy/vmess/encoding/header_crypto.h"

namespace zerran::proxy::vmess::outbound {
namespace {

using namespace testing;
using common::net::Destination;
using common::net::DomainAddress;
using common::protocol::RequestCommand;
namespace net = common::net;

// This name travels inside the request header; the dials go to the configured server, so nothing
// here connects to it.
Destination WebTarget() { return net::TCPDestination(DomainAddress("example.com"), 443); }

// Each row gets its own handler and one full exchange, so the header is checked as a server
// decodes it and the body is shown to work under the options it announced.
TEST_F(OutboundTest, RequestHeaderFollowsAccountAndTarget) {
  const struct Case {
    const char* name;
    UserSpec user;
    Switches switches;
    Destination target;
    RequestCommand command;
    // Compared as raw bits. The padding switch lifts "none" from 0x05 to 0x0D, adding 0x08, and
    // AuthenticatedLength lifts 0x0D to 0x1D, adding 0x10. "zero" stays at 0x00 even with the
    // padding switch.
    std::uint8_t option;
    // What goes over the wire, which can differ from the account's setting: AUTO is expected to
    // settle on AES128_GCM, and ZERO is sent as NONE with no option bits.
    pbp::SecurityType security;
  } cases[] = {
      {"auto", {.security = pbp::AUTO}, {}, WebTarget(), RequestCommand::TCP, 0x0D, pbp::AES128_GCM},
      {"aes-128-gcm", {.security = pbp::AES128_GCM}, {}, WebTarget(), RequestCommand::TCP, 0x0D, pbp::AES128_GCM},
      {"chacha20-poly1305", {.security = pbp::CHACHA20_POLY1305}, {}, WebTarget(), RequestCommand::TCP, 0x0D,
       pbp::CHACHA20_POLY1305},
      {"none", {.security = pbp::NONE}, {}, WebTarget(), RequestCommand::TCP, 0x05, pbp::NONE},
      {"none with the padding switch", {.security = pbp::NONE}, {.padding = true}, WebTarget(), RequestCommand::TCP,
       0x0D, pbp::NONE},
      {"zero", {.security = pbp::ZERO}, {}, WebTarget(), RequestCommand::TCP, 0x00, pbp::NONE},
      {"zero with the padding switch", {.security = pbp::ZERO}, {.padding = true}, WebTarget(), RequestCommand::TCP,
       0x00, pbp::NONE},
      {"authenticated length", {.security = pbp::AUTO, .tests = "AuthenticatedLength"}, {}, WebTarget(),
       RequestCommand::TCP, 0x1D, pbp::AES128_GCM},
      {"mux marker", {}, {}, net::TCPDestination(DomainAddress("v1.mux.cool"), 9527), RequestCommand::Mux, 0x0D,
       pbp::AES128_GCM},
      {"udp target", {}, {}, net::UDPDestination(net::ParseAddress("1.1.1.1"), 53), RequestCommand::UDP, 0x0D,
       pbp::AES128_GCM},
      {"alternate ids", {.security = pbp::AUTO, .alter_id = 2}, {}, WebTarget(), RequestCommand::TCP, 0x0D,
       pbp::AES128_GCM},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto handler = MakeHandler(c.user, c.switches);
    auto run = Start(handler, TargetContext(c.target));
    // Two Buffers in one write, so the UDP row can show that they arrive as two datagrams.
    Write(*run, {"ping-1", "ping-2"});
    (void)common::Close(*run->up.writer);

    auto peer = Accept(acceptor, {c.user});
    ASSERT_TRUE(peer);
    auto header = ReadHeader(*peer);
    ASSERT_TRUE(header) << header.error().Text();
    EXPECT_EQ(header->command, c.command);
    EXPECT_EQ(header->option.bits, c.option);
    EXPECT_EQ(header->security, c.security);
    // A user with alternate ids gets the older header form. The server session accepts both forms,
    // so the test has to ask which one came.
    EXPECT_EQ(peer->session->IsAEAD(), c.user.alter_id == 0);
    // The mux command stands in for the marker address, so the decoded header has none to compare.
    if (c.command == RequestCommand::Mux) {
      EXPECT_TRUE(header->address.Absent());
    } else {
      EXPECT_EQ(header->address, c.target.address);
      EXPECT_EQ(header->port, c.target.port);
    }

    // Twelve is the two six-byte pings. Reading stops there, without waiting for the body's end.
    const auto body = ReadBody(*peer, 12);
    if (c.command == RequestCommand::UDP) {
      // One chunk per datagram, so the boundaries survive.
      EXPECT_EQ(body, (std::vector<std::string>{"ping-1", "ping-2"}));
    } else {
      // A stream may be cut into chunks anywhere, so just the joined bytes are compared.
      std::string joined;
      for (const auto& part : body) joined += part;
      EXPECT_EQ(joined, "ping-1ping-2");
    }
    // In the "zero" rows the header has no chunk stream, so Respond also closes the connection to
    // mark the end of the answer.
    Respond(*peer, "pong");
    EXPECT_EQ(ReadDown(*run, 4), "pong");
    const auto& result = Wait(*run);
    EXPECT_TRUE(result) << result.error().Text();
    ASSERT_FALSE(dialer->dials.empty());
    // The dial goes to the server's address from the endpoint record, not to the target. `back` is
    // used because the list grows from row to row.
    EXPECT_EQ(dialer->dials.back(), net::TCPDestination(net::ParseAddress("127.0.0.1"), Port(acceptor)));
  }
}

// With a single server in the list, the picker has to return to it for each new connection.
TEST_F(OutboundTest, EveryConnectionDialsTheOneServer) {
  auto handler = MakeHandler(UserSpec{});
  for (int i = 0; i < 3; ++i) {
    auto run = Start(handler, TargetContext(WebTarget()));
    auto peer = Accept(acceptor, {UserSpec{}});
    ASSERT_TRUE(peer);
    ASSERT_TRUE(ReadHeader(*peer));
    (void)peer->conn->Close();
    (void)common::Close(*run->up.writer);
    // The peer left after the request header without answering, so the client has no response
    // header to read and Process must fail.
    EXPECT_FALSE(Wait(*run));
  }
  // Three runs and three dials also show that a failure after connecting is not retried with a new
  // dial.
  ASSERT_EQ(dialer->dials.size(), 3u);
  for (const auto& d : dialer->dials) EXPECT_EQ(d, dialer->dials.front());
}

// The end-of-stream chunk follows the body unless the account turns it off, whichever side relays
// the codec. Security "none" keeps chunk sizes plain: the end chunk is its two length bytes.
TEST_F(OutboundTest, TerminationChunkUnlessSwitchedOff) {
  const struct Case {
    const char* tests;
    // Bytes left in the recording once "hello" has been decoded: the two length bytes of the end
    // chunk, or none.
    std::size_t trailing;
  } cases[] = {{"", 2}, {"NoTerminationSignal", 0}};
  for (const auto path : kPaths) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(Name(path)) + " " + c.tests);
      const UserSpec user{.security = pbp::NONE, .tests = c.tests};
      auto run = Start(MakeHandler(user), TargetContext(WebTarget()), path);
      Write(*run, {"hello"});
      (void)common::Close(*run->up.writer);
      auto peer = Accept(acceptor, {user});
      ASSERT_TRUE(peer);
      ASSERT_TRUE(ReadHeader(*peer));
      // Asks for exactly the five payload bytes, so it returns without needing an end chunk, which
      // one of the cases never sends.
      EXPECT_EQ(ReadBody(*peer, 5), std::vector<std::string>{"hello"});
      Respond(*peer, "ok");
      EXPECT_EQ(ReadDown(*run, 2), "ok");
      ASSERT_TRUE(Wait(*run));  // both directions are over, so everything was written

      ASSERT_EQ(dialer->conns.size(), 1u);
      // The peer's buffered reader may have taken in more than it decoded, so it can't show what
      // followed the body. A second server decodes the recorded writes from a source that counts
      // the bytes not yet taken.
      auto replay = DecodeRecorded(io, Concat(dialer->conns[0]->writes), user);
      ASSERT_TRUE(replay.header);
      auto body = replay.session->DecodeRequestBody(*replay.header, replay.source);
      ASSERT_TRUE(body);
      std::string got;
      // Stops as soon as five bytes are in: one more read would consume the end chunk and spoil
      // the count below.
      for (int i = 0; i < 16 && got.size() < 5; ++i) {
        auto part = zerran::testing::RunCoro(io, (*body)->ReadMultiBuffer());
        ASSERT_TRUE(part && *part);
        got += buf::String(**part);
      }
      EXPECT_EQ(got, "hello");
      EXPECT_EQ(replay.source->Left(), c.trailing);
      // Makes the next round's connection conns[0] again and keeps the size check at one.
      dialer->conns.clear();
    }
  }
}

// Judged by the client's first write call alone: decoded as a stream of its own, it must hold the
// header and something after it.
TEST_F(OutboundTest, FirstPayloadLeavesWithTheHeader) {
  for (const auto path : kPaths) {
    SCOPED_TRACE(Name(path));
    const UserSpec user;
    auto run = Start(MakeHandler(user), TargetContext(WebTarget()), path);
    Write(*run, {"early"});
    auto peer = Accept(acceptor, {user});
    ASSERT_TRUE(peer);
    // The accept can complete before the client has written anything, so the test runs on until a
    // write is recorded.
    ASSERT_TRUE(RunUntil(io, [&] { return !dialer->conns.empty() && !dialer->conns[0]->writes.empty(); }));
    auto first_write = DecodeRecorded(io, dialer->conns[0]->writes[0], user);
    ASSERT_TRUE(first_write.header);
    EXPECT_GT(first_write.left_after_header, 0u) << "the first write held the header alone";
    (void)peer->conn->Close();
    (void)common::Close(*run->up.writer);
    // Waited for so that nothing of this round is still running in the next. The result is not
    // checked, since the peer hung up without answering.
    Wait(*run);
    dialer->conns.clear();
  }
}

// With nothing to send, the header goes alone once the first payload's wait is over, so that a
// server that speaks first hears the request.
TEST_F(OutboundTest, SilentClientLetsTheHeaderLeaveAlone) {
  for (const auto path : kPaths) {
    SCOPED_TRACE(Name(path));
    const UserSpec user;
    auto run = Start(MakeHandler(user), TargetContext(WebTarget()), path);
    auto peer = Accept(acceptor, {user});
    ASSERT_TRUE(peer);
    // No payload was written, so this returns when the client stops waiting for one and sends what
    // it has.
    ASSERT_TRUE(RunUntil(io, [&] { return !dialer->conns.empty() && !dialer->conns[0]->writes.empty(); }));
    auto first_write = DecodeRecorded(io, dialer->conns[0]->writes[0], user);
    ASSERT_TRUE(first_write.header);
    // The opposite of the test above: the header takes up the whole first write.
    EXPECT_EQ(first_write.left_after_header, 0u);

    ASSERT_TRUE(ReadHeader(*peer));
    Respond(*peer, "hello first");
    EXPECT_EQ(ReadDown(*run, 11), "hello first");
    Write(*run, {"late"});
    // Sending the header alone must not end the request side: a payload written after the response
    // still arrives as its own chunk.
    EXPECT_EQ(ReadBody(*peer, 4), std::vector<std::string>{"late"});
    // At least one write for the header and one for "late".
    EXPECT_GE(dialer->conns[0]->writes.size(), 2u);
    (void)peer->conn->Close();
    (void)common::Close(*run->up.writer);
    Wait(*run);
    dialer->conns.clear();
  }
}

// Response headers that do not check out end the connection with "failed to read header" and
// the reason inside.
TEST_F(OutboundTest, BadResponseHeaders) {
  using Bytes = std::vector<std::uint8_t>;
  const struct Case {
    const char* name;
    // What the server sends, given its session (for the keys and the expected byte).
    Bytes (*answer)(const ServerSession& s);
    const char* reason;
  } cases[] = {
      {"wrong authentication byte",
       [](const ServerSession& s) {
         // XOR with 0xff flips all eight bits, so the byte can't match the expected one. It is
         // sealed with the right keys, so decryption succeeds and the comparison is what fails.
         const Bytes plain = {static_cast<std::uint8_t>(s.ResponseHeaderByte() ^ 0xff), 0, 0, 0};
         return encoding::SealResponseHeader(s.ResponseBodyKey(), s.ResponseBodyIV(), plain);
       },
       "unexpected response header. Expecting"},
      {"nothing", [](const ServerSession&) { return Bytes{}; }, "Unable to Read Header Len"},
      {"length that does not open", [](const ServerSession&) { return Bytes(18, 0x5a); }, "Failed To Decrypt Length"},
      {"payload that does not open",
       [](const ServerSession& s) {
         const Bytes plain = {s.ResponseHeaderByte(), 0, 0, 0};
         auto sealed = encoding::SealResponseHeader(s.ResponseBodyKey(), s.ResponseBodyIV(), plain);
         // One flipped bit in the last byte spoils the payload's authentication tag and leaves the
         // sealed length intact, so the client gets past the length first.
         sealed.back() ^= 1;
         return sealed;
       },
       "Failed To Decrypt Payload"},
      {"cut after the length",
       [](const ServerSession& s) {
         const Bytes plain = {s.ResponseHeaderByte(), 0, 0, 0};
         auto sealed = encoding::SealResponseHeader(s.ResponseBodyKey(), s.ResponseBodyIV(), plain);
         // Eighteen bytes are the sealed length, two bytes and a 16-byte tag. The length opens,
         // then the stream ends where the payload should start.
         sealed.resize(18);
         return sealed;
       },
       "Unable to Read Header Data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const UserSpec user;
    auto run = Start(MakeHandler(user), TargetContext(WebTarget()));
    auto peer = Accept(acceptor, {user});
    ASSERT_TRUE(peer);
    // Must come before the answer is built: the session takes the response keys and the expected
    // byte from the decoded request.
    ASSERT_TRUE(ReadHeader(*peer));
    const Bytes answer = c.answer(*peer->session);
    auto sent = zerran::testing::RunCoro(io, buf::WriteAllBytes(*peer->conn, answer));
    ASSERT_TRUE(sent && *sent);
    // The client drains what follows a bad header; the end of the stream ends the drain.
    (void)peer->conn->Close();
    // The request side stays open, so the response side's failure is the one reported.
    const auto& result = Wait(*run);
    // As the outbound handler does after Process: the request side ends, and its job with it.
    (void)common::Close(*run->up.writer);
    // The context may have stopped for lack of work and then needs a restart. The poll runs what
    // is ready without blocking, so the request side can finish before this round's objects go.
    io.restart();
    io.poll();
    ASSERT_FALSE(result);
    // The three searches look for the outer error, the stage and the cause, since a failure is
    // reported as a chain in one text.
    EXPECT_NE(result.error().Text().find("connection ends"), std::string::npos) << result.error().Text();
    EXPECT_NE(result.error().Text().find("failed to read header"), std::string::npos) << result.error().Text();
    EXPECT_NE(result.error().Text().find(c.reason), std::string::npos) << result.error().Text();
  }
}

// The first response carries a command naming another port and id. The client must add that as a
// second server and then take turns between the two.
TEST_F(OutboundTest, SwitchAccountAddsAServerPickedInTurn) {
  tcp::acceptor second(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  const UserSpec user;
  // What the command should turn into on the client: the other id with LEGACY security at level 3.
  // The validator at the second port is built from it.
  const UserSpec switched{.id = kOtherUserID, .security = pbp::LEGACY, .email = "", .level = 3};
  auto handler = MakeHandler(user);

  auto run = Start(handler, TargetContext(WebTarget()));
  auto peer = Accept(acceptor, {user});
  ASSERT_TRUE(peer);
  ASSERT_TRUE(ReadHeader(*peer));
  common::protocol::ResponseHeader response;
  common::protocol::CommandSwitchAccount command;  // no host: the server in use stands in
  command.port = Port(second);
  const auto other = common::uuid::ParseString(kOtherUserID);
  ASSERT_TRUE(other);
  command.id = other->Bytes();
  command.level = 3;
  command.valid_min = 5;
  response.command = command;
  Respond(*peer, "ok", response);
  EXPECT_EQ(ReadDown(*run, 2), "ok");
  (void)common::Close(*run->up.writer);
  // Once Process has ended the response has been handled, command included, so the list can be
  // counted.
  ASSERT_TRUE(Wait(*run));
  ASSERT_EQ(handler->Servers()->Size(), 2u);

  // The picker's index had wrapped to 0 before the server came, so the new server is the one
  // after next; each connection there uses the new account.
  const auto connect = [&](tcp::acceptor& to, const UserSpec& account) -> std::optional<RequestHeader> {
    // Accepts on the expected port alone, so a dial to the other server leaves this without a
    // header and gives nullopt, as does a header the account can't open.
    auto r = Start(handler, TargetContext(WebTarget()));
    auto p = Accept(to, {account});
    std::optional<RequestHeader> got;
    if (p) {
      if (auto h = ReadHeader(*p)) got = *h;
      (void)p->conn->Close();
    }
    (void)common::Close(*r->up.writer);
    // Process's completion stores its result through a raw pointer to this run, so the run has to
    // end before `r` is destroyed.
    Wait(*r);
    return got;
  };
  EXPECT_TRUE(connect(acceptor, user));
  const auto at_second = connect(second, switched);
  ASSERT_TRUE(at_second);
  // Only the switched account's id opens this header; its security is the legacy one.
  EXPECT_EQ(at_second->security, pbp::LEGACY);
  // Chunks without the further bits of the AES rows, which have 0x0D.
  EXPECT_EQ(at_second->option.bits, 0x01);
  EXPECT_TRUE(connect(acceptor, user));

  const auto loopback_at = [](std::uint16_t port) {
    return net::TCPDestination(net::ParseAddress("127.0.0.1"), port);
  };
  // The first dial is the connection that brought the command. The other three are the `connect`
  // calls: first server, second, first.
  EXPECT_EQ(dialer->dials, (std::vector<Destination>{loopback_at(Port(acceptor)), loopback_at(Port(acceptor)),
                                                      loopback_at(Port(second)), loopback_at(Port(acceptor))}));
}

TEST_F(OutboundTest, DialFailures) {
  auto handler = MakeHandler(UserSpec{});
  // Five entries make five dials fail. A sixth would reach the listening acceptor, so the count
  // checked at the end shows that the client gave up after five.
  dialer->failures = {"refused", "refused", "unreachable", "refused", "refused"};
  auto run = Start(handler, TargetContext(WebTarget()));
  const auto& result = Wait(*run);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().GetSeverity(), common::errors::Severity::Warning);
  // A failure equal to the one before is not recorded again.
  EXPECT_EQ(result.error().Text(),
            "proxy/vmess/outbound: failed to find an available destination > common/retry: [fake: refused "
            "fake: unreachable fake: refused] > common/retry: all retry attempts failed");
  EXPECT_EQ(dialer->dials.size(), 5u);
}

// An empty context has no outbound and so no target. The client finds this out after dialing,
// which is why the accept below succeeds, and it must not leave that connection open.
TEST_F(OutboundTest, MissingTargetClosesTheDialedConnection) {
  auto handler = MakeHandler(UserSpec{});
  auto run = Start(handler, common::Context());
  auto peer = Accept(acceptor, {UserSpec{}});
  ASSERT_TRUE(peer);
  const auto& result = Wait(*run);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Text(), "proxy/vmess/outbound: target not specified");
  std::array<std::uint8_t, 16> scratch;
  auto read = zerran::testing::RunCoro(io, peer->conn->Read(scratch));
  // Two separate checks: the read finished in time, and its outcome is a failure rather than data.
  ASSERT_TRUE(read);
  EXPECT_FALSE(*read) << "the server end should see the connection closed";
}

// The AEAD form needs both conditions, no alternate ids and the switch left off: of the four
// combinations, just {0, false} gives it.
TEST(OutboundHeaderForm, AEADUnlessSwitchedOffOrAlternateIDs) {
  const struct Case {
    std::uint32_t alter_id;
    bool aead_disabled;
    bool aead;
  } cases[] = {{0, false, true}, {0, true, false}, {2, false, false}, {2, true, false}};
  for (const auto& c : cases) {
    const auto user = MemoryUserOf({.alter_id = c.alter_id});
    EXPECT_EQ(UseAEADHeader(user, {.aead_disabled = c.aead_disabled}), c.aead)
        << "alter ids " << c.alter_id << ", switch " << c.aead_disabled;
  }
}

// Each switch answers to a dotted and an upper-case name, but they read the value differently.
// Padding goes by presence, so even "" and "0" turn it on, while the AEAD switch needs exactly
// "true", so "TRUE" and "1" do nothing.
TEST(OutboundSwitches, ReadFromEitherName) {
  const char* const names[] = {"zerran.vmess.padding", "ZERRAN_VMESS_PADDING", "zerran.vmess.aead.disabled",
                               "ZERRAN_VMESS_AEAD_DISABLED"};
  const struct Case {
    const char* name;
    const char* value;
    Switches want;
  } cases[] = {
      {nullptr, nullptr, {}},
      {"zerran.vmess.padding", "", {.padding = true}},
      {"ZERRAN_VMESS_PADDING", "0", {.padding = true}},
      {"zerran.vmess.aead.disabled", "true", {.aead_disabled = true}},
      {"ZERRAN_VMESS_AEAD_DISABLED", "true", {.aead_disabled = true}},
      {"zerran.vmess.aead.disabled", "TRUE", {}},
      {"zerran.vmess.aead.disabled", "1", {}},
  };
  for (const auto& c : cases) {
    // Clears all four names first, so neither the previous row nor the surrounding environment can
    // decide the result. The row without a name then checks the defaults.
    for (const char* n : names) unsetenv(n);
    if (c.name != nullptr) setenv(c.name, c.value, 1);
    const auto got = SwitchesFromEnvironment();
    EXPECT_EQ(got.padding, c.want.padding) << (c.name ? c.name : "none") << "=" << (c.value ? c.value : "");
    EXPECT_EQ(got.aead_disabled, c.want.aead_disabled) << (c.name ? c.name : "none") << "=" << (c.value ? c.value : "");
  }
  // The environment belongs to the whole process, so the last row's value must not reach tests
  // that run later.
  for (const char* n : names) unsetenv(n);
}

}  // namespace
}  // namespace zerran::proxy::vmess::outbound
