/*
 * Checks the client session: the request header it builds and sends, and the response header it
 * decodes. BuildRequestHeader gives the plain header, EncodeRequestHeader encrypts it and writes
 * it out, and the tests undo that with the user's command key. For responses the test plays the
 * server and seals plaintexts under the response keys read from the session, so a session has to
 * exist before its wire bytes can be made. A response that fails to open must also drain the
 * connection, by an amount that comes from the seed given to the session.
 */
#include "zerran-core/proxy/vmess/encoding/client.h"

#include <gtest/gtest.h>

#include "fixture.h"
#include "zerran-core/common/crypto/checksum.h"
#include "zerran-core/common/crypto/hash.h"
#include "zerran-core/common/dice/dice.h"
#include "zerran-core/proxy/vmess/aead/encrypt.h"
#include "zerran-core/proxy/vmess/encoding/commands.h"
#include "zerran-core/proxy/vmess/encoding/header_crypto.h"

namespace zerran::proxy::vmess::encoding {
namespace {

using namespace encoding::testing;

// Reads the trailing checksum as a big-endian number. It needs at least four bytes, since n - 4
// would otherwise wrap around. The casts keep a high first byte from being shifted into the sign
// bit of an int.
std::uint32_t Tail32(const Bytes& b) {
  const std::size_t n = b.size();
  return static_cast<std::uint32_t>(b[n - 4]) << 24 | static_cast<std::uint32_t>(b[n - 3]) << 16 |
         static_cast<std::uint32_t>(b[n - 2]) << 8 | b[n - 1];
}

Bytes ToBytes(const common::buf::Buffer& b) { return Bytes(b.Bytes().begin(), b.Bytes().end()); }

// In the AEAD form the response key and IV are the first 16 bytes of SHA-256 over the request
// ones; in the legacy form they are the whole 16-byte MD5.
TEST(ClientSession, KeysOfBothForms) {
  for (bool aead : {true, false}) {
    SCOPED_TRACE(aead);
    ClientSession s(aead, common::protocol::DefaultIDHash, 1);
    const auto k = s.RequestBodyKey();
    const auto v = s.RequestBodyIV();
    if (aead) {
      const auto hk = common::crypto::Sha256(k);
      const auto hv = common::crypto::Sha256(v);
      EXPECT_TRUE(std::equal(s.ResponseBodyKey().begin(), s.ResponseBodyKey().end(), hk.begin()));
      EXPECT_TRUE(std::equal(s.ResponseBodyIV().begin(), s.ResponseBodyIV().end(), hv.begin()));
    } else {
      EXPECT_EQ(s.ResponseBodyKey(), common::crypto::Md5(k));
      EXPECT_EQ(s.ResponseBodyIV(), common::crypto::Md5(v));
    }
    EXPECT_NE(k, v);
    ClientSession other(aead, common::protocol::DefaultIDHash, 1);
    // Both sessions get the same arguments, so the body key must not be derived from the arguments
    // alone.
    EXPECT_NE(other.RequestBodyKey(), k);
  }
}

TEST(BuildRequestHeader, LayoutOfTheDesktopRequest) {
  ClientSession s(true, common::protocol::DefaultIDHash, 1);
  auto built = s.BuildRequestHeader(TcpRequest(MakeUser(kUserID, 0, "u")), 5);
  ASSERT_TRUE(built.has_value()) << built.error().Text();
  const Bytes h = ToBytes(*built);
  // 1+16+16+1+1+3+2+1+1+11+5+4
  ASSERT_EQ(h.size(), 62u);
  EXPECT_EQ(h[0], 1);
  EXPECT_TRUE(std::equal(h.begin() + 1, h.begin() + 17, s.RequestBodyIV().begin()));
  EXPECT_TRUE(std::equal(h.begin() + 17, h.begin() + 33, s.RequestBodyKey().begin()));
  EXPECT_EQ(h[33], s.ResponseHeaderByte());
  EXPECT_EQ(h[34], 0x0D);
  EXPECT_EQ(h[35], 0x53);  // padding 5, security 3
  EXPECT_EQ(h[36], 0);
  EXPECT_EQ(h[37], 0x01);
  // Port 443 (0x01BB) comes first, then type 2, the length 11 and the name. These 15 bytes fill
  // positions 38 to 52, so the 5 padding bytes take 53 to 57.
  const Bytes address = {0x01, 0xBB, 0x02, 0x0B, 'e', 'x', 'a', 'm', 'p', 'l', 'e', '.', 'c', 'o', 'm'};
  EXPECT_TRUE(std::equal(address.begin(), address.end(), h.begin() + 38));
  // The checksum covers what stands before it, padding included: 62 - 4 = 58 bytes.
  EXPECT_EQ(Tail32(h), common::crypto::Fnv1a32(std::span(h).first(58)));

  // Sealed, it is 16 + 18 + 8 + 62 + 16 bytes on the wire.
  const auto sealed = aead::SealVMessAEADHeader(AccountOf(MakeUser(kUserID, 0, "u")).id.CmdKey(), h);
  EXPECT_EQ(sealed.size(), 120u);
}

TEST(BuildRequestHeader, CommandsAndAddresses) {
  ClientSession s(true, common::protocol::DefaultIDHash, 1);
  const auto user = MakeUser(kUserID, 0, "u");
  const struct Case {
    const char* name;
    RequestCommand command;
    common::net::Address address;
    // Zero for mux although its request carries a domain: that header goes straight from the
    // command to the checksum.
    std::size_t address_bytes;  // port, type and address
  } cases[] = {
      {"mux has no address", RequestCommand::Mux, common::net::DomainAddress("v1.mux.cool"), 0},
      {"udp ipv4", RequestCommand::UDP, common::net::ParseAddress("8.8.8.8"), 2 + 1 + 4},
      {"tcp ipv6", RequestCommand::TCP, common::net::ParseAddress("2001:db8::1"), 2 + 1 + 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto req = TcpRequest(user, c.address, 53);
    req.command = c.command;
    auto built = s.BuildRequestHeader(req, 0);
    ASSERT_TRUE(built.has_value());
    const Bytes h = ToBytes(*built);
    // 38 bytes come before the port and 4 of checksum end the header, with no padding here. This
    // gives 42 for mux, 49 for IPv4 and 61 for IPv6.
    EXPECT_EQ(h.size(), 38 + c.address_bytes + 4);
    EXPECT_EQ(h[37], static_cast<std::uint8_t>(c.command));
    EXPECT_EQ(Tail32(h), common::crypto::Fnv1a32(std::span(h).first(h.size() - 4)));
  }
}

TEST(EncodeRequestHeader, AEADFormOpensToTheHeader) {
  boost::asio::io_context io;
  const auto user = MakeUser(kUserID, 0, "u");
  ClientSession s(true, common::protocol::DefaultIDHash, 1);
  CollectingWriter out;
  auto r = zerran::testing::RunCoro(io, s.EncodeRequestHeader(TcpRequest(user), out));
  ASSERT_TRUE(r.has_value() && r->has_value());
  EXPECT_EQ(out.writes, 1);

  auto plain = aead::OpenVMessAEADHeader(AccountOf(user).id.CmdKey(), out.data);
  ASSERT_TRUE(plain.has_value()) << plain.error().Text();
  // The session picked the padding, so its length is read from the high half of byte 35, giving 0
  // to 15. The header is 57 bytes without it, and sealing adds 16 + 18 + 8 + 16 = 58. With padding
  // 9 that makes 66 plain and 124 on the wire.
  const int padding = (*plain)[35] >> 4;
  EXPECT_EQ(plain->size(), 57u + static_cast<std::size_t>(padding));
  EXPECT_EQ(out.data.size(), 115u + static_cast<std::size_t>(padding));
  EXPECT_TRUE(std::equal(plain->begin() + 17, plain->begin() + 33, s.RequestBodyKey().begin()));
}

TEST(EncodeRequestHeader, LegacyFormAuthenticatesWithAnAlternateID) {
  boost::asio::io_context io;
  const auto user = MakeUser(kLegacyUserID, 2, "old");
  const auto& account = AccountOf(user);
  ClientSession s(false, common::protocol::DefaultIDHash, 1);
  CollectingWriter out;
  ASSERT_TRUE(zerran::testing::RunCoro(io, s.EncodeRequestHeader(TcpRequest(user), out))->has_value());
  ASSERT_GT(out.data.size(), 16u);

  // Find the id and second the hash was made with, then decrypt the rest with that second.
  const common::protocol::Timestamp now = common::protocol::NowTime();
  std::optional<common::protocol::Timestamp> when;
  std::optional<std::size_t> which;
  // The hash can't be undone, so seconds and alternate ids are tried until one pair matches. One
  // second is added to the 30 on either side because the clock may tick between the encoding and
  // NowTime.
  for (common::protocol::Timestamp t = now - 31; t <= now + 31 && !when; ++t) {
    for (std::size_t i = 0; i < account.alter_ids.size(); ++i) {
      const auto h = common::protocol::DefaultIDHash(account.alter_ids[i].Bytes(), TimestampBytes(t));
      if (std::equal(h.begin(), h.end(), out.data.begin())) {
        when = t;
        which = i;
      }
    }
  }
  ASSERT_TRUE(when.has_value()) << "no alternate id and second within 30 s gives the hash";
  Bytes rest(out.data.begin() + 16, out.data.end());
  // Only the hash uses the alternate id. The cipher stream is keyed from the main id's command key
  // and needs the very second found above; another one would give garbage.
  NewLegacyHeaderStream(account.id.CmdKey(), *when, common::crypto::Direction::Decrypt).Apply(rest);
  EXPECT_EQ(rest[0], 1);
  EXPECT_TRUE(std::equal(rest.begin() + 17, rest.begin() + 33, s.RequestBodyKey().begin()));
  EXPECT_EQ(Tail32(rest), common::crypto::Fnv1a32(std::span(rest).first(rest.size() - 4)));
}

TEST(EncodeRequestHeader, Failures) {
  boost::asio::io_context io;
  ClientSession s(true, common::protocol::DefaultIDHash, 1);
  CollectingWriter out;

  // The domain's length is stored in one byte, so 256 characters are one too many.
  auto long_name = TcpRequest(MakeUser(kUserID, 0, "u"), common::net::DomainAddress(std::string(256, 'a')));
  auto r = zerran::testing::RunCoro(io, s.EncodeRequestHeader(long_name, out));
  ASSERT_FALSE(r->has_value());
  EXPECT_TRUE(r->error().Text().starts_with(
      "proxy/vmess/encoding: failed to writer address and port > common/protocol: Super long domain"))
      << r->error().Text();

  auto no_account = TcpRequest(MemoryUser{});
  r = zerran::testing::RunCoro(io, s.EncodeRequestHeader(no_account, out));
  ASSERT_FALSE(r->has_value());
  // Both failed calls share out, so this shows that neither wrote a partial header.
  EXPECT_TRUE(out.data.empty());
}

// Response bytes as a server would send them for this session.
Bytes SealedResponse(const ClientSession& s, const Bytes& plain) {
  // The result is an 18-byte sealed length, then the plaintext with a 16-byte tag: 4 plain bytes
  // become 38.
  return SealResponseHeader(s.ResponseBodyKey(), s.ResponseBodyIV(), plain);
}

// Frames a command as id, length and content. The length is a single byte, so cmd has to stay
// under 256 bytes.
Bytes CommandSection(const Bytes& cmd) {
  Bytes out = {static_cast<std::uint8_t>(kCommandSwitchAccount), static_cast<std::uint8_t>(cmd.size())};
  out.insert(out.end(), cmd.begin(), cmd.end());
  return out;
}

TEST(DecodeResponseHeader, AEADPlaintexts) {
  boost::asio::io_context io;
  common::protocol::CommandSwitchAccount switch_to;
  switch_to.port = 9;
  switch_to.valid_min = 5;
  const Bytes good_cmd = *MarshalCommand(switch_to);
  Bytes bad_cmd = good_cmd;
  // Changes a byte but not the length, so the section still parses and only the checksum can
  // reject it.
  bad_cmd[1] ^= 0xFF;

  const struct Case {
    const char* name;
    std::function<Bytes(std::uint8_t)> plain;  // given the expected response byte
    std::string error;                         // empty: success
    bool has_command;
  } cases[] = {
      {"plain",
       [](std::uint8_t v) {
         return Bytes{v, 0x01, 0, 0};
       },
       "", false},
      {"switch account",
       [&](std::uint8_t v) {
         return Concat({Bytes{v, 0}, CommandSection(good_cmd)});
       },
       "", true},
      {"command with a bad checksum is dropped",
       [&](std::uint8_t v) {
         // A broken command is not fatal: the decode succeeds and leaves the command unset.
         return Concat({Bytes{v, 0}, CommandSection(bad_cmd)});
       },
       "", false},
      {"wrong response byte",
       [](std::uint8_t v) {
         // The cast wraps 255 to 0, so the byte differs from v whatever was drawn.
         return Bytes{static_cast<std::uint8_t>(v + 1), 0, 0, 0};
       },
       "unexpected response header. Expecting {v} but actually {v+1}", false},
      {"short header",
       [](std::uint8_t v) {
         return Bytes{v, 0, 0};
       },
       "failed to read response header", false},
      {"command cut short", [](std::uint8_t v) { return Bytes{v, 0, 1, 30, 1, 2, 3}; },
       "failed to read response command", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClientSession s(true, common::protocol::DefaultIDHash, 1);
    const std::uint8_t v = s.ResponseHeaderByte();
    // The four bytes of text behind the header show whether the decoder reads too far.
    const Bytes wire = Concat({SealedResponse(s, c.plain(v)), FromText("body")});
    auto source = std::make_shared<BytesSource>(wire);
    auto r = zerran::testing::RunCoro(io, s.DecodeResponseHeader(source));
    ASSERT_TRUE(r.has_value());
    if (c.error.empty()) {
      ASSERT_TRUE(r->has_value()) << r->error().Text();
      EXPECT_EQ((*r)->option, c.plain(v)[1]);
      EXPECT_EQ((*r)->command.has_value(), c.has_command);
      if (c.has_command) {
        EXPECT_EQ((*r)->command->valid_min, 5);
      }
      // Nothing beyond the header was taken, and the body reader is ready.
      EXPECT_EQ(source->Left(), 4u);
      EXPECT_NE(s.ResponseReader(), nullptr);
    } else {
      ASSERT_FALSE(r->has_value());
      std::string want = "proxy/vmess/encoding: " + c.error;
      const auto at = want.find("{v}");
      if (at != std::string::npos) {
        // The later placeholder is replaced first, so that at still points to {v}. The cast
        // matters for v = 255, where the actual byte is 0 and not 256.
        want.replace(want.find("{v+1}"), 5, std::to_string(static_cast<std::uint8_t>(v + 1)));
        want.replace(at, 3, std::to_string(v));
      }
      EXPECT_EQ(r->error().Text(), want);
    }
  }
}

TEST(DecodeResponseHeader, BadBytesAreDrainedWithinTheBudget) {
  boost::asio::io_context io;
  constexpr std::uint64_t kSeed = 77;
  // Replays the session's dice from the same seed to learn its drain budget. Both rolls come from
  // one sequence, so their order has to stay. The decoder must take at least 18 plus the first
  // roll, and at most the second roll more.
  auto d = common::dice::NewDeterministicDice(kSeed);
  const std::size_t low = 18 + static_cast<std::size_t>(d.Roll(3266));
  const std::size_t high = low + static_cast<std::size_t>(d.Roll(64));

  auto good = [](const ClientSession& s) { return SealedResponse(s, Bytes{s.ResponseHeaderByte(), 0, 0, 0}); };
  const struct Case {
    const char* name;
    std::function<Bytes(const ClientSession&)> wire;
    std::string error;
    // A source that ends before the budget is met is read to its last byte, which gives an exact
    // count; longer ones give a range.
    std::optional<std::size_t> taken;  // exact count, else within the budget
  } cases[] = {
      {"garbage length", [](const ClientSession&) { return Bytes(10000, 0x42); },
       "drained connection > proxy/vmess/encoding: Failed To Decrypt Length", std::nullopt},
      {"connection ends early", [](const ClientSession&) { return Bytes(10, 0x42); },
       "unable to drain connection: EOF > proxy/vmess/encoding: Unable to Read Header Len > unexpected EOF", 10},
      {"payload cut short, then the connection ends",
       [&](const ClientSession& s) {
         Bytes b = good(s);
         // The sealed length still opens, but 3 of the 38 bytes are missing, so reading the
         // payload fails after 35.
         b.resize(b.size() - 3);
         return b;
       },
       "unable to drain connection: EOF > proxy/vmess/encoding: Unable to Read Header Data > unexpected EOF",
       18 + 4 + 16 - 3},
      {"payload changed",
       [&](const ClientSession& s) {
         Bytes b = good(s);
         // Flips a bit in the tag at the end, so the length opens and only the payload fails. The
         // 10000 zeros added behind it outlast the largest budget, 18 + 3266 + 64 = 3348.
         b.back() ^= 1;
         return Concat({b, Bytes(10000, 0)});
       },
       "drained connection > proxy/vmess/encoding: Failed To Decrypt Payload", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClientSession s(true, common::protocol::DefaultIDHash, kSeed);
    auto source = std::make_shared<BytesSource>(c.wire(s), 1000);
    auto r = zerran::testing::RunCoro(io, s.DecodeResponseHeader(source));
    ASSERT_TRUE(r.has_value());
    ASSERT_FALSE(r->has_value());
    // The cipher's own complaint may follow the listed causes.
    EXPECT_TRUE(r->error().Text().starts_with("proxy/vmess/encoding: " + c.error)) << r->error().Text();
    if (c.taken) {
      EXPECT_EQ(source->taken, *c.taken);
    } else {
      EXPECT_GE(source->taken, low);
      EXPECT_LE(source->taken, high);
    }
  }
}

}  // namespace
}  // namespace zerran::proxy::vmess::encoding
