/*
 * Runs client and server sessions against each other in memory, then feeds the server damaged,
 * replayed and mistimed requests, and finally tests the user validator alone. A client session
 * encodes a request into bytes, a server session decodes them with the help of a shared validator,
 * and both must then hold the same keys for the body and the response. The validator outlives the
 * sessions and remembers which authentication ids it has seen, so each attempt that should succeed
 * needs freshly encoded bytes. The validator tests drive its clock by hand where the time window
 * matters.
 */
#include "zerran-core/proxy/vmess/encoding/server.h"

#include <gtest/gtest.h>

#include "fixture.h"
#include "zerran-core/common/buf/multi_buffer.h"
#include "zerran-core/common/crypto/checksum.h"
#include "zerran-core/proxy/vmess/aead/encrypt.h"
#include "zerran-core/proxy/vmess/encoding/client.h"
#include "zerran-core/proxy/vmess/encoding/header_crypto.h"

namespace zerran::proxy::vmess::encoding {
namespace {

using namespace encoding::testing;
namespace buf = common::buf;

// Holds one user without alternate ids and one with two, both registered with the same validator.
// The first can use only the AEAD header form, the second either form.
class Handshake : public ::testing::Test {
 public:
  Handshake() {
    EXPECT_TRUE(validator->Add(modern).has_value());
    EXPECT_TRUE(validator->Add(legacy).has_value());
  }

  // What the client puts on the wire for this request.
  Bytes ClientBytes(ClientSession& client, const RequestHeader& request) {
    CollectingWriter out;
    auto r = zerran::testing::RunCoro(io, client.EncodeRequestHeader(request, out));
    // RunCoro adds an outer layer that is empty when the coroutine did not finish; the inner
    // result is the operation's own.
    EXPECT_TRUE(r.has_value() && r->has_value());
    return out.data;
  }

  Result<RequestHeader> Decode(ServerSession& server, std::shared_ptr<BytesSource> source) {
    auto r = zerran::testing::RunCoro(io, server.DecodeRequestHeader(source));
    // Folds "did not finish" into an ordinary error, so callers have one result to check.
    if (!r) return unexpected(Error("test", "did not finish"));
    return std::move(*r);
  }

  boost::asio::io_context io;
  MemoryUser modern = MakeUser(kUserID, 0, "modern@example");
  MemoryUser legacy = MakeUser(kLegacyUserID, 2, "legacy@example");
  std::shared_ptr<UserValidator> validator = std::make_shared<UserValidator>();
};

TEST_F(Handshake, ServerDecodesWhatTheClientEncodes) {
  // The legacy form appears only with the user that has alternate ids, while one AEAD case uses
  // that same user to show that such accounts accept both forms.
  const struct Case {
    const char* name;
    bool aead;
    bool legacy_user;
    RequestCommand command;
    common::net::Address address;
    std::uint8_t option;
    pb::SecurityType security;
  } cases[] = {
      {"aead tcp domain", true, false, RequestCommand::TCP, common::net::DomainAddress("example.com"), 0x0D,
       pb::AES128_GCM},
      {"aead udp ipv4", true, false, RequestCommand::UDP, common::net::ParseAddress("8.8.4.4"), 0x1D,
       pb::CHACHA20_POLY1305},
      {"aead mux", true, false, RequestCommand::Mux, common::net::Address(), 0x05, pb::NONE},
      {"aead for an account with alternate ids", true, true, RequestCommand::TCP,
       common::net::ParseAddress("2001:db8::2"), 0x01, pb::LEGACY},
      {"legacy tcp ipv6", false, true, RequestCommand::TCP, common::net::ParseAddress("2001:db8::1"), 0x0D,
       pb::AES128_GCM},
      {"legacy zero", false, true, RequestCommand::TCP, common::net::DomainAddress("a.b"), 0x00, pb::NONE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClientSession client(c.aead, common::protocol::DefaultIDHash, 1);
    RequestHeader request = TcpRequest(c.legacy_user ? legacy : modern, c.address, 8443);
    request.command = c.command;
    request.option.bits = c.option;
    request.security = c.security;
    const Bytes body = FromText("first chunk");
    // Body bytes follow the header directly, so reading too far would show up in the final count
    // of bytes left.
    auto source = std::make_shared<BytesSource>(Concat({ClientBytes(client, request), body}), 7);

    ServerSession server(validator);
    auto got = Decode(server, source);
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(got->version, 1);
    EXPECT_EQ(got->command, c.command);
    EXPECT_EQ(got->option.bits, c.option);
    EXPECT_EQ(got->security, c.security);
    // A mux request carries no address or port, so there is nothing to compare.
    if (c.command != RequestCommand::Mux) {
      EXPECT_EQ(got->address, c.address);
      EXPECT_EQ(got->port, 8443);
    }
    EXPECT_EQ(got->user.email, request.user.email);
    // The server is never told the form; it has to recognise it from the bytes.
    EXPECT_EQ(server.IsAEAD(), c.aead);
    // The body keys and IVs travel inside the header, whereas the response values are worked out
    // on each side. A mismatch here would leave later traffic undecodable.
    EXPECT_EQ(server.RequestBodyKey(), client.RequestBodyKey());
    EXPECT_EQ(server.RequestBodyIV(), client.RequestBodyIV());
    EXPECT_EQ(server.ResponseBodyKey(), client.ResponseBodyKey());
    EXPECT_EQ(server.ResponseBodyIV(), client.ResponseBodyIV());
    EXPECT_EQ(server.ResponseHeaderByte(), client.ResponseHeaderByte());
    EXPECT_FALSE(server.ShouldDrain());
    // The header was read exactly: the body is still there.
    EXPECT_EQ(source->Left(), body.size());
  }
}

// Covers the response header with and without a command, in both header forms. The same two
// sessions must be used throughout, since the response can be read only with the keys of its own
// request.
TEST_F(Handshake, ClientDecodesWhatTheServerAnswers) {
  for (bool aead : {true, false}) {
    for (bool with_command : {false, true}) {
      SCOPED_TRACE(std::string(aead ? "aead" : "legacy") + (with_command ? " with command" : ""));
      ClientSession client(aead, common::protocol::DefaultIDHash, 1);
      ServerSession server(validator);
      auto source = std::make_shared<BytesSource>(ClientBytes(client, TcpRequest(aead ? modern : legacy)));
      // Decoding the request comes first because it gives the server session the keys for its
      // answer.
      ASSERT_TRUE(Decode(server, source).has_value());

      common::protocol::ResponseHeader response;
      response.option = common::protocol::ResponseHeader::OptionConnectionReuse;
      if (with_command) {
        common::protocol::CommandSwitchAccount cmd;
        cmd.host = common::net::DomainAddress("next.example");
        cmd.port = 443;
        cmd.alter_ids = 4;
        cmd.valid_min = 5;
        response.command = cmd;
      }
      auto sink = std::make_shared<CollectingWriter>();
      auto w = zerran::testing::RunCoro(io, server.EncodeResponseHeader(response, sink));
      ASSERT_TRUE(w.has_value() && w->has_value());
      // The body that follows goes through the server's CFB writer ...
      const Bytes body = FromText("response body bytes");
      buf::MultiBuffer mb;
      buf::MergeBytes(mb, body);
      // Header and body land in the same sink one after the other, so the client later reads them
      // as one continuous stream.
      ASSERT_TRUE(zerran::testing::RunCoro(io, server.ResponseWriter()->WriteMultiBuffer(std::move(mb)))->has_value());

      auto back = std::make_shared<BytesSource>(sink->data, 5);
      auto decoded = zerran::testing::RunCoro(io, client.DecodeResponseHeader(back));
      ASSERT_TRUE(decoded.has_value() && decoded->has_value()) << decoded->error().Text();
      EXPECT_EQ((*decoded)->option, common::protocol::ResponseHeader::OptionConnectionReuse);
      ASSERT_EQ((*decoded)->command.has_value(), with_command);
      if (with_command) {
        EXPECT_EQ((*decoded)->command->host.String(), "next.example");
        EXPECT_EQ((*decoded)->command->alter_ids, 4);
      }
      // ... and comes out of the client's CFB reader, in both forms.
      Bytes read(body.size());
      std::size_t n = 0;
      // A read may return fewer bytes than asked for, so the loop continues at offset n until the
      // body is complete.
      while (n < read.size()) {
        auto got = zerran::testing::RunCoro(io, client.ResponseReader()->Read(std::span(read).subspan(n)));
        ASSERT_TRUE(got.has_value() && got->has_value());
        n += **got;
      }
      EXPECT_EQ(read, body);
    }
  }
}

// Each case breaks one thing and checks two results: the error text, and whether the connection
// should be drained. Only input too short to hold the first 16-byte block asks for no draining;
// all other cases do.
TEST_F(Handshake, Rejections) {
  // Builds the wire bytes for a case from a fresh client.
  using Wire = std::function<Bytes(Handshake&)>;
  // The wire bytes are built when the case runs, not when the table is set up, so each has its own
  // authentication id and cannot be mistaken for a replay.
  auto aead_request = [](Handshake& t) {
    ClientSession c(true, common::protocol::DefaultIDHash, 1);
    return t.ClientBytes(c, TcpRequest(t.modern));
  };
  // A well-sealed header whose plaintext is given.
  auto sealed_plain = [](Bytes plain) {
    // The plaintext is captured by value because the returned function runs after the argument is
    // gone.
    return [plain](Handshake& t) { return aead::SealVMessAEADHeader(AccountOf(t.modern).id.CmdKey(), plain); };
  };
  auto with_checksum = [](Bytes plain) {
    // The checksum covers the whole plaintext and is appended high byte first.
    const std::uint32_t sum = common::crypto::Fnv1a32(plain);
    for (int i = 0; i < 4; ++i) plain.push_back(static_cast<std::uint8_t>(sum >> (24 - 8 * i)));
    return plain;
  };
  // A minimal plaintext without its checksum. Index 0 is the version, 35 the security type and 37
  // the command; the copies below each change one of them.
  Bytes head(38, 0);
  head[0] = 1;
  head[35] = 0x03;
  head[37] = 0x03;  // mux: no address

  Bytes bad_version = head;
  bad_version[0] = 2;
  Bytes bad_security = head;
  bad_security[35] = 0x02;  // AUTO is never sent
  Bytes bad_command = head;
  bad_command[37] = 0x04;
  // The other copies get a checksum that matches their changed field, so they fail on the field
  // itself. Here the fields are valid and only the checksum is wrong.
  Bytes bad_sum = with_checksum(head);
  bad_sum.back() ^= 1;

  const struct Case {
    const char* name;
    Wire wire;
    std::string error;
    bool drain;
  } cases[] = {
      {"unknown user",
       [](Handshake& t) {
         ClientSession c(true, common::protocol::DefaultIDHash, 1);
         return t.ClientBytes(c, TcpRequest(MakeUser("11111111-2222-3333-4444-555555555555", 0, "x")));
       },
       "proxy/vmess/aead: invalid user", true},
      {"legacy form for an account without alternate ids",
       [](Handshake& t) {
         ClientSession c(false, common::protocol::DefaultIDHash, 1);
         return t.ClientBytes(c, TcpRequest(t.modern));
       },
       "proxy/vmess/aead: invalid user", true},
      {"fewer than 16 bytes", [](Handshake&) { return Bytes(10, 7); }, "unexpected EOF", false},
      {"cut inside the length part",
       [&](Handshake& t) {
         Bytes b = aead_request(t);
         // Keeps the 16-byte authentication id, so the user is still found, and 10 bytes of what
         // follows.
         b.resize(16 + 10);
         return b;
       },
       "proxy/vmess/encoding: truncated header > unexpected EOF", true},
      {"cut inside the header",
       [&](Handshake& t) {
         Bytes b = aead_request(t);
         b.resize(b.size() - 1);
         return b;
       },
       "proxy/vmess/encoding: truncated header > unexpected EOF", true},
      {"header changed",
       [&](Handshake& t) {
         Bytes b = aead_request(t);
         // The last 16 bytes are the authentication tag, so this position lies in the encrypted
         // header. The length part stays intact and it is the header that fails to decrypt.
         b[b.size() - 30] ^= 1;
         return b;
       },
       "proxy/vmess/aead: failed to decrypt header", true},
      {"version", sealed_plain(with_checksum(bad_version)), "proxy/vmess/encoding: invalid protocol version: 2", true},
      {"security", sealed_plain(with_checksum(bad_security)), "proxy/vmess/encoding: unknown security type: 2", true},
      {"command", sealed_plain(with_checksum(bad_command)), "proxy/vmess/encoding: unknown command: 4", true},
      {"checksum", sealed_plain(bad_sum), "proxy/vmess/encoding: invalid auth", true},
      {"plaintext shorter than its fields", sealed_plain(Bytes(head.begin(), head.begin() + 20)),
       "proxy/vmess/encoding: truncated header > unexpected EOF", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServerSession server(validator);
    auto got = Decode(server, std::make_shared<BytesSource>(c.wire(*this)));
    ASSERT_FALSE(got.has_value());
    const std::string text = got.error().Text();
    // Only the beginning is compared, so a case passes even if further causes follow.
    EXPECT_TRUE(text.starts_with("proxy/vmess/encoding: failed to read request header > " + c.error)) << text;
    EXPECT_EQ(server.ShouldDrain(), c.drain);
  }
}

// Sends identical bytes to two separate server sessions. The second refuses them because the
// record of used ids lives in the shared validator, not in the session.
TEST_F(Handshake, ReplayedRequestIsRefused) {
  ClientSession client(true, common::protocol::DefaultIDHash, 1);
  const Bytes wire = ClientBytes(client, TcpRequest(modern));
  ServerSession first(validator);
  ASSERT_TRUE(Decode(first, std::make_shared<BytesSource>(wire)).has_value());
  ServerSession second(validator);
  auto again = Decode(second, std::make_shared<BytesSource>(wire));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().Text(),
            "proxy/vmess/encoding: failed to read request header > proxy/vmess/aead: replayed request");
  EXPECT_TRUE(second.ShouldDrain());
}

TEST_F(Handshake, ClockFarFromTheClientsIsRefused) {
  // This validator's clock runs 600 seconds ahead of the one the client stamps its request with.
  // The user matches, so the time alone causes the refusal.
  auto ahead = std::make_shared<UserValidator>([] { return common::protocol::NowTime() + 600; });
  ASSERT_TRUE(ahead->Add(modern).has_value());
  ClientSession client(true, common::protocol::DefaultIDHash, 1);
  ServerSession server(ahead);
  auto got = Decode(server, std::make_shared<BytesSource>(ClientBytes(client, TcpRequest(modern))));
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().Text().find("proxy/vmess/aead: timestamp out of range") != std::string::npos);
}

TEST_F(Handshake, DrainConnectionSwallowsTheRestOfTheBudget) {
  ServerSession server(validator);
  // Sixteen 0x11 bytes match no user, which makes the session ask for a drain. The 20000 bytes
  // behind them exceed the largest budget of 3346, so some must remain.
  auto source = std::make_shared<BytesSource>(Concat({Bytes(16, 0x11), Bytes(20000, 0)}), 512);
  ASSERT_FALSE(Decode(server, source).has_value());
  ASSERT_TRUE(server.ShouldDrain());
  ASSERT_TRUE(zerran::testing::RunCoro(io, server.DrainConnection(*source))->has_value());
  // The count includes the bytes consumed while decoding. The bounds are the widest for any seed,
  // because the test does not work out the validator's own.
  EXPECT_GE(source->taken, 18u);
  EXPECT_LE(source->taken, 18u + 3265u + 63u);
  EXPECT_GT(source->Left(), 0u);
}

TEST(UserValidator, LegacyWindowFollowsTheClock) {
  common::protocol::Timestamp now = 1'000'000;
  // The validator reads this variable through the reference, so changing now moves its clock.
  UserValidator validator([&now] { return now; });
  const auto user = MakeUser(kLegacyUserID, 2, "legacy");
  const auto plain = MakeUser(kUserID, 0, "plain");
  ASSERT_TRUE(validator.Add(user).has_value());
  ASSERT_TRUE(validator.Add(plain).has_value());
  const auto& alter = AccountOf(user).alter_ids;

  // Recreates the legacy authenticator: a keyed hash of the timestamp bytes under the id.
  auto hash = [](const common::protocol::ID& id, common::protocol::Timestamp t) {
    return common::protocol::DefaultIDHash(id.Bytes(), TimestampBytes(t));
  };
  auto found_at = [&](const common::protocol::ID& id, common::protocol::Timestamp t) {
    auto m = validator.GetLegacy(hash(id, t));
    // A match must also report the second it was made for and the right user, not merely be found.
    return m && m->timestamp == t && m->user->user.email == "legacy";
  };

  // The window reaches 120 seconds to either side, both ends included; 121 is already outside.
  EXPECT_TRUE(found_at(alter[0], now - 120));
  EXPECT_TRUE(found_at(alter[1], now + 120));
  EXPECT_FALSE(found_at(alter[0], now - 121));
  EXPECT_FALSE(found_at(alter[0], now + 121));
  // The primary id is not an authenticator of the legacy form for this account, nor is any id of
  // an account without alternate ids.
  EXPECT_FALSE(validator.GetLegacy(hash(AccountOf(user).id, now)).has_value());
  EXPECT_FALSE(validator.GetLegacy(hash(AccountOf(plain).id, now)).has_value());

  // Less than the refresh period later the window has not moved yet.
  now += 5;
  // now is 1000005, so this asks for 999880, the oldest second of the window built around 1000000.
  EXPECT_TRUE(found_at(alter[0], now - 125));
  // Once it moves, the old seconds are gone and the new ones are there.
  now += 10;
  // now is 1000015, so this asks for 999894, which the first window still contained.
  EXPECT_FALSE(found_at(alter[0], now - 121));
  EXPECT_TRUE(found_at(alter[0], now + 120));
  // A jump rebuilds the window entirely.
  now += 100000;
  EXPECT_TRUE(found_at(alter[1], now));
  // Second 1000015 was the centre of the previous window and must not survive the jump.
  EXPECT_FALSE(found_at(alter[1], now - 100000));

  // A user added later gets the current window at once; a removed one loses it.
  const auto late = MakeUser("c831381d-6324-4d53-ad4f-8cda48b30811", 1, "late");
  ASSERT_TRUE(validator.Add(late).has_value());
  EXPECT_TRUE(validator.GetLegacy(hash(AccountOf(late).alter_ids[0], now + 3)).has_value());
  EXPECT_TRUE(validator.Remove("legacy"));
  EXPECT_FALSE(found_at(alter[1], now));
  // Removing an unknown email reports false instead of failing.
  EXPECT_FALSE(validator.Remove("nobody"));
}

TEST(UserValidator, RejectsOtherAccountsAndKeepsSharedIDs) {
  UserValidator validator;
  // A user without an account has no id to register.
  EXPECT_FALSE(validator.Add(MemoryUser{}).has_value());

  ASSERT_TRUE(validator.Add(MakeUser(kUserID, 0, "a")).has_value());
  ASSERT_TRUE(validator.Add(MakeUser(kUserID, 0, "b")).has_value());
  ASSERT_TRUE(validator.Remove("a"));
  // "b" has the same id: its auth ids still match.
  const auto key = AccountOf(MakeUser(kUserID, 0, "b")).id.CmdKey();
  auto m = validator.GetAEAD(aead::CreateAuthID(key, common::protocol::NowTime()));
  ASSERT_TRUE(m.has_value()) << m.error().Text();
  // The match must name the remaining user, not the removed one that shared the id.
  EXPECT_EQ((*m)->user.email, "b");
}

}  // namespace
}  // namespace zerran::proxy::vmess::encoding
