// The handshakes on bytes in memory: what every greeting and request is answered with, what it
// asks for, and that nothing behind the request is taken from the reader.
#include "zerran-core/proxy/socks/handshake.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "bytes.h"
#include "support/coro.h"
#include "zerran-core/common/net/records.h"
#include "zerran-core/proxy/socks/config.pb.h"

namespace zerran::proxy::socks::test {
namespace {

namespace net = common::net;
namespace pb = core::proxy::socks;

// The gateway the client reached: 10.0.0.1:2082 (0x0822).
const std::string kGatewayReply = Hex("05 00 00 01 0a 00 00 01 08 22");
// Reply code 07, command not supported, with an all-zero IPv4 address and port.
const std::string kRefused = Hex("05 07 00 01 00 00 00 00 00 00");
// A SOCKS4 reply opens with a zero byte, not the version; 5a grants and 5b rejects.
const std::string kSocks4Granted = Hex("00 5a 00 00 00 00 00 00");
const std::string kSocks4Rejected = Hex("00 5b 00 00 00 00 00 00");
// A SOCKS5 greeting: version 5, one method offered, and that method is 00, no authentication.
const std::string kNoAuth = Hex("05 01 00");

// The auth type is left at its default, which the cases below rely on to mean that no password is
// asked for.
pb::ServerConfig NoAuth(bool udp = false) {
  pb::ServerConfig c;
  c.set_udp_enabled(udp);
  return c;
}

// The single account is what the bad cases miss in two ways: a wrong password for "me", and the
// right password under "you".
pb::ServerConfig Password() {
  pb::ServerConfig c;
  c.set_auth_type(pb::PASSWORD);
  (*c.mutable_accounts())["me"] = "secret";
  return c;
}

// UDP is switched on as well, since the announced address shows up in the answer to UDP ASSOCIATE,
// which is refused while UDP is off.
pb::ServerConfig UdpAnnouncing(const std::string& address) {
  auto c = NoAuth(true);
  *c.mutable_address() = net::NewIPOrDomain(net::ParseAddress(address));
  return c;
}

// A finished handshake fills either request or error. Both empty means that it never finished,
// which fails good and bad cases alike, as each expects one of the two to be set.
struct Outcome {
  std::string request;  // destination, then " v<version>" and " user=<email>" when set
  std::string error;    // the failure's text, empty on success
  std::string reply;
  std::string left;     // what the handshake did not read
};

// Plays one handshake from start to end with a fresh session, source and sink, so nothing carries
// over between cases or step sizes. The gateway address and port passed here must match
// kGatewayReply. `step` caps how much one read may return.
Outcome RunHandshake(const pb::ServerConfig& config, const std::string& input, const std::string& client, std::size_t step) {
  boost::asio::io_context io;
  ServerSession session(std::make_shared<const pb::ServerConfig>(config), net::ParseAddress("10.0.0.1"), 2082,
                        net::ParseAddress(client));
  Source source(input, step);
  Sink sink;
  auto result = zerran::testing::RunCoro(io, session.Handshake(source, sink));
  Outcome out;
  // The coroutine did not finish within RunCoro's bound; the empty outcome makes the caller's
  // comparisons fail.
  if (!result) return out;
  if (*result) {
    out.request = (*result)->Destination().String() + " v" + std::to_string((*result)->version);
    if (!(*result)->user.email.empty()) out.request += " user=" + (*result)->user.email;
  } else {
    out.error = result->error().Text();
  }
  // Taken after success and failure alike, because a refused client may still have been sent an
  // answer.
  out.reply = sink.data;
  out.left = source.Left();
  return out;
}

// The rows fill these fields by position, so a new field belongs at the end with a default. `left`
// and `client` come last because many rows have nothing left over and connect from IPv4 loopback.
struct Case {
  std::string name;
  pb::ServerConfig config;
  std::string input;
  std::string reply;
  std::string request;  // for a good case
  std::string error;    // for a bad one
  std::string left = "";
  std::string client = "127.0.0.1";
};

TEST(HandshakeTest, GoodRequests) {
  // The domain carries its length first: 0b is 11, the size of "example.com". The port follows,
  // high byte first: 01 bb is 256 + 187 = 443.
  const std::string connect_example = Hex("05 01 00 03 0b") + "example.com" + Hex("01 bb");
  // Expected replies are everything sent, joined: for SOCKS5 the chosen method (05 00), then the
  // answer to the request. A SOCKS4 address of 0.0.0.x with x not zero, such as 00 00 00 01 or 00
  // 00 00 ff, means that a domain follows the user id (socks4a). For UDP ASSOCIATE an announced
  // address wins even for a loopback client; without one, a loopback client is given its own
  // address and others the gateway's.
  const std::vector<Case> cases = {
      {"socks5 CONNECT to a domain keeps the early data", NoAuth(), kNoAuth + connect_example + "early",
       Hex("05 00") + kGatewayReply, "tcp:example.com:443 v5", "", "early"},
      {"socks5 CONNECT to IPv4", NoAuth(), kNoAuth + Hex("05 01 00 01 7f 00 00 01 00 50"), Hex("05 00") + kGatewayReply,
       "tcp:127.0.0.1:80 v5", ""},
      {"socks5 CONNECT to IPv6", NoAuth(),
       kNoAuth + Hex("05 01 00 04 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 01 bb"),
       Hex("05 00") + kGatewayReply, "tcp:[::1]:443 v5", ""},
      {"a domain holding an IP literal is the IP", NoAuth(), kNoAuth + Hex("05 01 00 03 09") + "127.0.0.1" + Hex("00 50"),
       Hex("05 00") + kGatewayReply, "tcp:127.0.0.1:80 v5", ""},
      {"several offered methods", NoAuth(), Hex("05 03 01 02 00") + connect_example, Hex("05 00") + kGatewayReply,
       "tcp:example.com:443 v5", ""},
      {"command F0 is served like CONNECT", NoAuth(), kNoAuth + Hex("05 f0 00 03 0b") + "example.com" + Hex("01 bb"),
       Hex("05 00") + kGatewayReply, "tcp:example.com:443 v5", ""},
      {"command F1 too", NoAuth(), kNoAuth + Hex("05 f1 00 01 7f 00 00 01 00 50"), Hex("05 00") + kGatewayReply,
       "tcp:127.0.0.1:80 v5", ""},
      {"user and password", Password(), Hex("05 02 00 02") + Hex("01 02") + "me" + Hex("06") + "secret" + connect_example,
       Hex("05 02") + Hex("01 00") + kGatewayReply, "tcp:example.com:443 v5 user=me", ""},
      {"UDP ASSOCIATE from loopback names the client's address", NoAuth(true),
       kNoAuth + Hex("05 03 00 01 00 00 00 00 00 00"), Hex("05 00") + Hex("05 00 00 01 7f 00 00 01 08 22"),
       "udp:0.0.0.0:0 v5", ""},
      {"UDP ASSOCIATE from IPv6 loopback", NoAuth(true), kNoAuth + Hex("05 03 00 01 00 00 00 00 00 00"),
       Hex("05 00") + Hex("05 00 00 04 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 08 22"), "udp:0.0.0.0:0 v5", "",
       "", "::1"},
      {"UDP ASSOCIATE from elsewhere names the gateway", NoAuth(true), kNoAuth + Hex("05 03 00 01 00 00 00 00 00 00"),
       Hex("05 00") + kGatewayReply, "udp:0.0.0.0:0 v5", "", "", "192.168.1.5"},
      {"UDP ASSOCIATE with an announced address", UdpAnnouncing("1.2.3.4"),
       kNoAuth + Hex("05 03 00 01 00 00 00 00 00 00"), Hex("05 00") + Hex("05 00 00 01 01 02 03 04 08 22"),
       "udp:0.0.0.0:0 v5", ""},
      {"socks4 CONNECT keeps the early data", NoAuth(), Hex("04 01 00 50 7f 00 00 01") + "bob" + Hex("00") + "GET",
       kSocks4Granted, "tcp:127.0.0.1:80 v4", "", "GET"},
      {"socks4a names the target after the user id", NoAuth(),
       Hex("04 01 01 bb 00 00 00 01") + "bob" + Hex("00") + "example.com" + Hex("00"), kSocks4Granted,
       "tcp:example.com:443 v4", ""},
      {"socks4a with an empty user id", NoAuth(), Hex("04 01 00 50 00 00 00 ff 00") + "localhost" + Hex("00"),
       kSocks4Granted, "tcp:localhost:80 v4", ""},
  };
  // Single-byte reads show that the handshake gathers split fields; unlimited reads show that it
  // asks for no more than it needs, since a larger request would swallow "early" or "GET".
  for (const auto& c : cases) {
    // Reads cut at every place give the same outcome as whole ones.
    for (std::size_t step : {std::size_t{1}, std::size_t{3}, SIZE_MAX}) {
      SCOPED_TRACE(c.name + " step " + std::to_string(step));
      const auto out = RunHandshake(c.config, c.input, c.client, step);
      // Checked first so that a failing case prints the handshake's own error text.
      EXPECT_EQ(out.error, "");
      EXPECT_EQ(out.request, c.request);
      // The whole output is compared, so a missing, repeated or reordered reply fails too.
      EXPECT_EQ(out.reply, c.reply);
      EXPECT_EQ(out.left, c.left);
    }
  }
}

TEST(HandshakeTest, BadGreetingsAndRequestsAreAnsweredAndFail) {
  // The greeting plus the start of a CONNECT request; rows add the address type and what follows.
  // The BIND row keeps only the first three bytes, the greeting, and adds its own command.
  const std::string request_head = kNoAuth + Hex("05 01 00");
  // What the client hears depends on how far it got. No usable method is answered with 05 ff, a
  // bad password with 01 ff after the method, and a refused command with kRefused before any
  // address is read. A bad address gets nothing beyond the method reply. "EOF" means that nothing
  // of the awaited field came, "unexpected EOF" that it broke off midway. `left` shows where
  // reading stopped: "GET" fails on 'G' (71) after two bytes, leaving "T / ...", and 3000 bytes of
  // user id leave 3000 - 2048 = 952.
  const std::vector<Case> cases = {
      {"nothing at all", NoAuth(), "", "", "", "proxy/socks: insufficient header > EOF"},
      {"one byte", NoAuth(), Hex("05"), "", "", "proxy/socks: insufficient header > unexpected EOF"},
      {"wrong version", NoAuth(), Hex("06 01 00"), "", "", "proxy/socks: unknown Socks version: 6", Hex("00")},
      {"HTTP instead of SOCKS", NoAuth(), "GET / HTTP/1.1\r\n\r\n", "", "", "proxy/socks: unknown Socks version: 71",
       "T / HTTP/1.1\r\n\r\n"},
      {"methods cut short", NoAuth(), Hex("05 03 00"), "", "",
       "proxy/socks: failed to read auth methods > unexpected EOF"},
      {"no method offered", NoAuth(), Hex("05 00"), Hex("05 ff"), "", "proxy/socks: no matching auth method"},
      {"only passwords offered without auth", NoAuth(), Hex("05 01 02"), Hex("05 ff"), "",
       "proxy/socks: no matching auth method"},
      {"no password offered with auth", Password(), kNoAuth, Hex("05 ff"), "", "proxy/socks: no matching auth method"},
      {"wrong password", Password(), Hex("05 01 02 01 02") + "me" + Hex("05") + "wrong", Hex("05 02 01 ff"), "",
       "proxy/socks: invalid username or password"},
      {"unknown user", Password(), Hex("05 01 02 01 03") + "you" + Hex("06") + "secret", Hex("05 02 01 ff"), "",
       "proxy/socks: invalid username or password"},
      {"sub-negotiation cut short", Password(), Hex("05 01 02 01 05") + "me", Hex("05 02"), "",
       "proxy/socks: failed to read username and password for authentication > unexpected EOF"},
      {"request cut short", NoAuth(), kNoAuth + Hex("05 01"), Hex("05 00"), "",
       "proxy/socks: failed to read request > unexpected EOF"},
      {"BIND", NoAuth(), request_head.substr(0, 3) + Hex("05 02 00"), Hex("05 00") + kRefused, "",
       "proxy/socks: TCP bind is not supported."},
      {"UDP ASSOCIATE while UDP is off", NoAuth(false), kNoAuth + Hex("05 03 00"), Hex("05 00") + kRefused, "",
       "proxy/socks: UDP is not enabled."},
      {"unknown command", NoAuth(), kNoAuth + Hex("05 09 00"), Hex("05 00") + kRefused, "",
       "proxy/socks: unknown command 9"},
      {"unknown address type", NoAuth(), request_head + Hex("02 7f 00 00 01 00 50"), Hex("05 00"), "",
       "proxy/socks: failed to read address > common/protocol: unknown address type: 2", Hex("7f 00 00 01 00 50")},
      {"domain with a space", NoAuth(), request_head + Hex("03 03") + "a b" + Hex("00 50"), Hex("05 00"), "",
       "proxy/socks: failed to read address > common/protocol: invalid domain name: a b", Hex("00 50")},
      {"empty domain", NoAuth(), request_head + Hex("03 00 00 50"), Hex("05 00"), "",
       "proxy/socks: failed to read address > common/protocol: invalid domain name: ", Hex("00 50")},
      {"domain longer than what came", NoAuth(), request_head + Hex("03 ff") + "example.com", Hex("05 00"), "",
       "proxy/socks: failed to read address > unexpected EOF"},
      {"port missing", NoAuth(), request_head + Hex("01 7f 00 00 01"), Hex("05 00"), "",
       "proxy/socks: failed to read address > EOF"},
      {"socks4 while passwords are required", Password(), Hex("04 01 00 50 7f 00 00 01 00"), kSocks4Rejected, "",
       "proxy/socks: socks 4 is not allowed when auth is required.", Hex("00 50 7f 00 00 01 00")},
      {"socks4 BIND", NoAuth(), Hex("04 02 00 50 7f 00 00 01 00"), kSocks4Rejected, "",
       "proxy/socks: unsupported command: 2"},
      {"socks4 address cut short", NoAuth(), Hex("04 01 00 50 7f"), "", "",
       "proxy/socks: insufficient header > unexpected EOF"},
      {"socks4 user id without its end", NoAuth(), Hex("04 01 00 50 7f 00 00 01") + "bob", "", "", "EOF"},
      {"socks4 user id longer than a buffer", NoAuth(), Hex("04 01 00 50 7f 00 00 01") + std::string(3000, 'u'), "",
       "", "proxy/socks: buffer overrun", std::string(3000 - 2048, 'u')},
      {"socks4a domain longer than a buffer", NoAuth(),
       Hex("04 01 00 50 00 00 00 01 00") + std::string(3000, 'a') + Hex("00"), "", "",
       "proxy/socks: failed to read domain for socks 4a > proxy/socks: buffer overrun",
       std::string(3000 - 2048, 'a') + Hex("00")},
      {"socks4a domain without its end", NoAuth(), Hex("04 01 00 50 00 00 00 01 00") + "example.com", "", "",
       "proxy/socks: failed to read domain for socks 4a > EOF"},
  };
  for (const auto& c : cases) {
    // Both extremes must give the same error text, so a field cut by small reads is not mistaken
    // for a stream that ended.
    for (std::size_t step : {std::size_t{1}, SIZE_MAX}) {
      SCOPED_TRACE(c.name + " step " + std::to_string(step));
      const auto out = RunHandshake(c.config, c.input, c.client, step);
      // A failed handshake must not also hand out a request.
      EXPECT_EQ(out.request, "");
      // The full chain of texts is compared, so rewording an error or adding a layer around it
      // means changing these rows.
      EXPECT_EQ(out.error, c.error);
      EXPECT_EQ(out.reply, c.reply);
      // Bytes behind the point of failure stay with the reader, whatever the size of its reads.
      EXPECT_EQ(out.left, c.left);
    }
  }
}

}  // namespace
}  // namespace zerran::proxy::socks::test
