// TLS and WebSocket through the transport entry points with real sockets on loopback: server
// names, pinned chains, certificates issued and renewed on demand, the WebSocket request on the
// wire (path, host, early data) and what a listener makes of it.
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <gtest/gtest.h>

#include "support/coro.h"
#include "support/engine.h"
#include "support/test_ca.h"
#include "stream_settings.h"
#include "test_sockets.h"
#include "zerran-core/common/buf/multi_buffer.h"
#include "zerran-core/common/buf/reader.h"
#include "zerran-core/common/buf/writer.h"
#include "zerran-core/common/serial/typed_message.h"
#include "zerran-core/transport/internet/dial.h"
#include "zerran-core/transport/internet/listen.h"
#include "zerran-core/transport/internet/headers/http/config.pb.h"
#include "zerran-core/transport/internet/tcp/config.pb.h"
#include "zerran-core/transport/internet/tls/config.h"
#include "zerran-core/transport/internet/tls/config.pb.h"
#include "zerran-core/transport/internet/tls/connection.h"
#include "zerran-core/transport/internet/tls/session_cache.h"
#include "zerran-core/transport/internet/websocket/config.h"
#include "zerran-core/transport/internet/websocket/config.pb.h"

namespace zerran::transport::internet::secure_tests {
namespace {

namespace asio = boost::asio;
namespace net = common::net;
namespace pb = core::transport::internet;
using namespace std::chrono_literals;
using testing::Accepted;
using testing::RawSocket;
using testing::ReadText;
using testing::TestCa;
using testing::WriteText;

// TestCa hands out file paths, while the configuration records take the PEM text itself.
std::string Text(const std::string& path) { return testing::ReadFile(path); }

pb::tls::Config ServerTls(const TestCa::Leaf& leaf) {
  pb::tls::Config c;
  auto* cert = c.add_certificate();
  cert->set_certificate(Text(leaf.cert));
  cert->set_key(Text(leaf.key));
  return c;
}

// The system roots are switched off, so the given authority is the one root that can make a server
// acceptable. An empty server name is allowed; the check then falls back to the dialed address.
pb::tls::Config ClientTls(const TestCa& ca, const std::string& server_name) {
  pb::tls::Config c;
  c.set_server_name(server_name);
  c.set_disable_system_root(true);
  auto* root = c.add_certificate();
  root->set_certificate(Text(ca.cert()));
  root->set_usage(pb::tls::Certificate::AUTHORITY_VERIFY);
  return c;
}

// Stream settings of `network` ("tcp" or "websocket") with the TLS record, when given, and the
// TCP settings, when given.
MemoryStreamConfigPtr Secured(const std::string& network, const pb::tls::Config* tls,
                              const pb::websocket::Config& ws = {}, const pb::tcp::Config* tcp = nullptr) {
  // The WebSocket record is ignored unless the network is "websocket". The TCP record is added
  // whenever it is given. Each call builds a new settings object, so a test that needs two dials
  // to share one TLS configuration must keep the result and reuse it.
  pb::StreamConfig s;
  s.set_protocol_name(network);
  if (tcp != nullptr) {
    auto* entry = s.add_transport_settings();
    entry->set_protocol_name("tcp");
    *entry->mutable_settings() = common::serial::ToTypedMessage(*tcp);
  }
  if (network == "websocket") {
    auto* entry = s.add_transport_settings();
    entry->set_protocol_name("websocket");
    *entry->mutable_settings() = common::serial::ToTypedMessage(ws);
  }
  // The type and the record go together; without a TLS record neither is set and the stream stays
  // plain.
  if (tls != nullptr) {
    s.set_security_type(std::string(tls::kSecurityType));
    *s.add_security_settings() = common::serial::ToTypedMessage(*tls);
  }
  return testing::Settings(s);
}

// Dials `dest` with `settings`; the connection or the error's text.
Result<ConnectionPtr> DialWith(testing::IoThread& io, net::Destination dest, MemoryStreamConfigPtr settings) {
  auto d = io.Run(Dial({}, dest, std::move(settings)), 15s);
  // There are two layers of failure: no result within 15 seconds becomes an error of its own,
  // while a dial that finished returns its own result, good or bad.
  if (!d) return unexpected(Error({}, "dial did not finish"));
  return *d;
}

std::string Base64(std::span<const std::uint8_t> bytes) {
  // EVP_EncodeBlock also writes a terminating NUL, hence the extra byte; its return value leaves
  // the NUL out, and the resize drops it. For a 32-byte hash that is 4 * 11 + 1 = 45 bytes of room
  // and 44 characters of text.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  out.resize(static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                                      static_cast<int>(bytes.size()))));
  return out;
}

std::vector<std::uint8_t> Sha256(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> h(32);
  EVP_Digest(bytes.data(), bytes.size(), h.data(), nullptr, EVP_sha256(), nullptr);
  return h;
}

// Text that does not parse and an index past the last certificate both give an empty vector, which
// a caller can tell from a real certificate.
std::vector<std::uint8_t> DerOfPem(const std::string& pem_text, int index) {
  auto certs = tls::ParseCertificates(pem_text);
  if (!certs || static_cast<int>(certs->size()) <= index) return {};
  return tls::DerOf((*certs)[index].get());
}

TEST(TlsTransport, ServerNamesAndAddressesAreChecked) {
  TestCa ca;
  ASSERT_TRUE(ca.ok()) << ca.error();
  auto named = ca.Issue("vmess.test");
  auto by_ip = ca.Issue("127.0.0.1");
  auto localhost = ca.Issue("localhost");
  ASSERT_TRUE(named && by_ip && localhost);
  struct Case {
    const char* name;
    const TestCa::Leaf* leaf;
    // Left empty, the address in `dial` is what the certificate has to match.
    std::string client_name;
    net::Address dial;
    std::string error;  // empty: the session must carry data
  };
  // The two cases that dial the IP without a name differ in the certificate alone, so the result
  // shows that the IP names are really compared and not skipped for want of a name.
  const std::vector<Case> cases = {
      {"configured name", &*named, "vmess.test", net::LocalHostIP, ""},
      {"name after the experiment prefix", &*named, "experiment:8357vmess.test", net::LocalHostIP, ""},
      {"the dialed domain stands for a missing name", &*localhost, "", net::DomainAddress("localhost"), ""},
      {"an IP without name is checked against the IP names", &*by_ip, "", net::LocalHostIP, ""},
      {"a name the certificate does not carry", &*named, "other.test", net::LocalHostIP,
       "certificate verify failed: hostname mismatch"},
      {"an IP the certificate does not carry", &*named, "", net::LocalHostIP,
       "certificate verify failed: IP address mismatch"},
  };
  testing::IoThread io;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, so a connection left over from an earlier case cannot be taken for
    // this one's.
    Accepted accepted;
    const auto port = testing::FreeTCPPort();
    const auto server = ServerTls(*c.leaf);
    auto listener = ListenTCP({}, net::LocalHostIP, port, Secured("tcp", &server), accepted.Handler());
    // The streamed text is evaluated only when the check fails, so error() is not called on a good
    // result. The same holds for the other checks written this way.
    ASSERT_TRUE(listener) << listener.error().Text();
    auto client = ClientTls(ca, c.client_name);
    auto conn = DialWith(io, net::TCPDestination(c.dial, port), Secured("tcp", &client));
    if (!c.error.empty()) {
      // The refusal has to come out of the dial itself, not out of a later read or write. The text
      // is searched rather than compared because the reason may stand inside the messages of outer
      // layers.
      ASSERT_FALSE(conn);
      EXPECT_NE(conn.error().Text().find(c.error), std::string::npos) << conn.error().Text();
    } else {
      ASSERT_TRUE(conn) << conn.error().Text();
      // One exchange in each direction shows that both ends hold working keys, which a successful
      // dial alone would not.
      auto served = accepted.Next(5s);
      ASSERT_NE(served, nullptr);
      EXPECT_EQ(WriteText(*conn, "ping"), "ok");
      EXPECT_EQ(ReadText(served, 4), "ping");
      EXPECT_EQ(WriteText(served, "pong"), "ok");
      EXPECT_EQ(ReadText(*conn, 4), "pong");
      (void)(*conn)->Close();
    }
    (void)(*listener)->Close();
  }
}

// The chain hash: SHA-256 of the leaf, then SHA-256(H || SHA-256(next)) for each further certificate.
TEST(TlsTransport, PinnedChainHashes) {
  TestCa ca;
  ASSERT_TRUE(ca.ok()) << ca.error();
  auto leaf = ca.Issue("vmess.test");
  ASSERT_TRUE(leaf);
  const auto leaf_der = DerOfPem(Text(leaf->cert), 0);
  const auto ca_der = DerOfPem(Text(ca.cert()), 0);
  ASSERT_FALSE(leaf_der.empty() || ca_der.empty());
  // Starts as the 32-byte hash of the leaf; the authority's 32-byte hash is appended below and the
  // 64 bytes are hashed again. The order matters: with the two swapped the result would be a
  // different pin.
  auto joined = Sha256(leaf_der);
  const auto ca_hash = Sha256(ca_der);
  joined.insert(joined.end(), ca_hash.begin(), ca_hash.end());
  const auto two = Sha256(joined);
  const auto one = Sha256(leaf_der);

  struct Case {
    const char* name;
    bool send_chain;  // the server sends the authority after its leaf
    // What the client is told to accept; `expected` is what it should compute from the chain it
    // receives. They are equal in the accepted cases, and the error must name `expected` in the
    // others.
    std::vector<std::uint8_t> pin;
    std::vector<std::uint8_t> expected;  // the hash the peer's chain has
    bool accepted;
  };
  // The third case pins a hash that is right for the leaf alone. With the authority sent along,
  // the hash covers both certificates, so the pin no longer matches.
  const std::vector<Case> cases = {
      {"leaf alone, its hash", false, one, one, true},
      {"leaf and authority, the chain's hash", true, two, two, true},
      {"leaf and authority, the leaf's hash only", true, one, two, false},
      {"leaf alone, a foreign hash", false, std::vector<std::uint8_t>(32, 0), one, false},
  };
  testing::IoThread io;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Accepted accepted;
    const auto port = testing::FreeTCPPort();
    auto server = ServerTls(*leaf);
    // The PEM blocks are joined with the leaf first, the order in which the chain hash was
    // computed above.
    if (c.send_chain) server.mutable_certificate(0)->set_certificate(Text(leaf->cert) + Text(ca.cert()));
    auto listener = ListenTCP({}, net::LocalHostIP, port, Secured("tcp", &server), accepted.Handler());
    ASSERT_TRUE(listener) << listener.error().Text();
    // The authority and the name are right in each case, so a refusal can only come from the pin.
    auto client = ClientTls(ca, "vmess.test");
    // The field takes the 32 raw bytes of the hash; Base64 appears only in the error text.
    client.add_pinned_peer_certificate_chain_sha256(std::string(c.pin.begin(), c.pin.end()));
    auto conn = DialWith(io, net::TCPDestination(net::LocalHostIP, port), Secured("tcp", &client));
    if (c.accepted) {
      EXPECT_TRUE(conn) << conn.error().Text();
    } else {
      ASSERT_FALSE(conn);
      // Compared in full, unlike the verify errors above, so a wrong hash in the message fails the
      // test too.
      EXPECT_EQ(conn.error().Message(), "peer cert is unrecognized: " + Base64(c.expected));
    }
    if (conn) (void)(*conn)->Close();
    (void)(*listener)->Close();
  }
}

// With resumption allowed on both sides, the second connection of a client configuration resumes
// the first one's session (and the pinned chain still holds for it); otherwise every handshake is
// a full one, and a server that does not allow it hands out no session at all. A server sees the
// name the client asked for either way.
TEST(TlsTransport, SessionsResumeOnlyWhenAllowed) {
  TestCa ca;
  ASSERT_TRUE(ca.ok()) << ca.error();
  auto leaf = ca.Issue("vmess.test");
  ASSERT_TRUE(leaf);
  // The server sends its leaf alone, so the hash of the leaf is the hash of the whole chain.
  const auto pin = Sha256(DerOfPem(Text(leaf->cert), 0));
  struct Case {
    const char* name;
    bool server_allows;
    bool client_allows;
    // One entry for each of the two connections, in order. The first is never a resumption, since
    // its configuration has no earlier session.
    std::vector<bool> resumed;
    std::size_t sessions_kept;  // what the shared client cache gains
  };
  const std::vector<Case> cases = {
      {"both allow", true, true, {false, true}, 1},
      {"neither allows", false, false, {false, false}, 0},
      {"only the client allows", false, true, {false, false}, 0},
  };
  testing::IoThread io;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Accepted accepted;
    const auto port = testing::FreeTCPPort();
    auto server = ServerTls(*leaf);
    server.set_enable_session_resumption(c.server_allows);
    auto listener = ListenTCP({}, net::LocalHostIP, port, Secured("tcp", &server), accepted.Handler());
    ASSERT_TRUE(listener) << listener.error().Text();
    auto client = ClientTls(ca, "vmess.test");
    client.set_enable_session_resumption(c.client_allows);
    client.add_pinned_peer_certificate_chain_sha256(std::string(pin.begin(), pin.end()));
    const auto client_settings = Secured("tcp", &client);  // one record, so one configuration
    // The cache is shared by the whole process and may hold sessions from earlier cases, so only
    // the growth is compared.
    const std::size_t kept_before = tls::SharedClientSessions().Size();
    std::vector<bool> resumed;
    for (int i = 0; i < 2; ++i) {
      auto conn = DialWith(io, net::TCPDestination(net::LocalHostIP, port), client_settings);
      ASSERT_TRUE(conn) << conn.error().Text();
      auto served = accepted.Next(5s);
      ASSERT_NE(served, nullptr);
      // The server hands its session over after the handshake; one exchange brings it along.
      EXPECT_EQ(WriteText(*conn, "ping"), "ok");
      EXPECT_EQ(ReadText(served, 4), "ping");
      EXPECT_EQ(WriteText(served, "pong"), "ok");
      EXPECT_EQ(ReadText(*conn, 4), "pong");
      // The casts also check that with TLS over plain TCP the connection handed out is the TLS
      // session itself, not a wrapper around it.
      auto* dialed = dynamic_cast<tls::TlsSession*>(conn->get());
      auto* accepted_session = dynamic_cast<tls::TlsSession*>(served.get());
      ASSERT_TRUE(dialed != nullptr && accepted_session != nullptr);
      resumed.push_back(dialed->Resumed());
      // Both ends must agree, so a client that merely believes it resumed would be caught.
      EXPECT_EQ(accepted_session->Resumed(), dialed->Resumed());
      EXPECT_EQ(accepted_session->HandshakeAddress(), std::optional(net::DomainAddress("vmess.test")));
      EXPECT_EQ(dialed->HandshakeAddress(), std::optional(net::DomainAddress("vmess.test")));
      (void)(*conn)->Close();
      (void)served->Close();
    }
    EXPECT_EQ(resumed, c.resumed);
    // Two connections that both allow resumption add one entry, not two, because they share one
    // configuration and server name.
    EXPECT_EQ(tls::SharedClientSessions().Size() - kept_before, c.sessions_kept);
    (void)(*listener)->Close();
  }
}

// The shared cache keeps the most recently used sessions up to its size.
TEST(TlsSessionCache, KeepsTheMostRecentlyUsed) {
  tls::ClientSessionCache cache(2);
  std::vector<tls::SessionPtr> sessions;
  for (unsigned char i = 0; i < 3; ++i) {
    sessions.emplace_back(SSL_SESSION_new());
    // The IDs are the one-character strings "0", "1" and "2", so a session can be recognized by
    // its ID after it comes back from the cache.
    const unsigned char id[] = {static_cast<unsigned char>('0' + i)};
    SSL_SESSION_set1_id(sessions.back().get(), id, sizeof id);
  }
  // Which session the cache holds for a key, by its ID; "-" for none.
  auto held = [&](const std::string& key) -> std::string {
    // Looking up counts as a use, so calling this helper changes which entry goes next. The order
    // of the checks below is part of the test.
    auto s = cache.Get(key);
    if (!s) return "-";
    unsigned int len = 0;
    const unsigned char* id = SSL_SESSION_get_id(s.get(), &len);
    // The ID is not NUL-terminated, so its length has to be passed along.
    return std::string(reinterpret_cast<const char*>(id), len);
  };
  cache.Put("a", sessions[0].get());
  cache.Put("b", sessions[1].get());
  EXPECT_EQ(held("a"), "0");          // "a" is now the most recent
  cache.Put("c", sessions[2].get());  // so "b" goes
  // The cache holds two entries. After "a" and "b" were put in, looking up "a" left "b" as the
  // oldest, so "c" pushed out "b". Without that lookup "a" would have gone.
  EXPECT_EQ(held("b"), "-");
  EXPECT_EQ(held("a"), "0");
  EXPECT_EQ(held("c"), "2");
  cache.Put("a", sessions[1].get());  // a new session for a key replaces the old one
  EXPECT_EQ(held("a"), "1");
  // Replacing the session of "a" takes no extra place, so "c" is still there beside it.
  EXPECT_EQ(cache.Size(), 2u);
}

std::string Pem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  // The pointer leads into memory that belongs to the BIO, so the bytes are copied out before it
  // is freed.
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

std::string Pem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  // No cipher and no passphrase are given, so the key is written unencrypted and can be loaded
  // straight from the configuration.
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

TEST(TlsIssuing, NewNamesGetCertificatesAndOldOnesAreRenewed) {
  TestCa ca;
  ASSERT_TRUE(ca.ok()) << ca.error();
  auto authority = tls::ParseAuthority(Text(ca.cert()), Text(ca.key()));
  ASSERT_TRUE(authority) << authority.error().Text();
  // A presented certificate that ends within the renewal margin.
  auto closing = tls::IssueCertificate(*authority, "renew.test", 60s);
  ASSERT_TRUE(closing);

  // Two entries with different roles: the first is presented to clients and already covers
  // "renew.test", the second is the authority that signs replacements and certificates for names
  // not yet covered.
  pb::tls::Config config;
  auto* presented = config.add_certificate();
  presented->set_certificate(Pem(closing->leaf.get()));
  presented->set_key(Pem(closing->key.get()));
  auto* issuer = config.add_certificate();
  issuer->set_certificate(Text(ca.cert()));
  issuer->set_key(Text(ca.key()));
  issuer->set_usage(pb::tls::Certificate::AUTHORITY_ISSUE);
  auto made = tls::TlsConfig::New(config);
  ASSERT_TRUE(made) << made.error().Text();
  auto& tls_config = **made;

  // Taken once, before anything is issued; the 5 minutes of tolerance below cover the time the
  // loop takes. The closing certificate ends 60 seconds after it was made, about 59 minutes short
  // of the expected end, so it cannot pass for a renewed one.
  const auto now = std::chrono::system_clock::now();
  // "renew.test" has a certificate that must be replaced although it matches and has not expired
  // yet; "fresh.test" has none at all.
  for (const std::string name : {"renew.test", "fresh.test"}) {
    SCOPED_TRACE(name);
    auto pair = tls_config.CertificateFor(name);
    ASSERT_NE(pair, nullptr);
    EXPECT_TRUE(tls::Serves(*pair, name));
    // Valid from an hour before to an hour after issuing.
    EXPECT_LT(std::chrono::abs(pair->not_after - (now + 1h)), 5min);
    ASN1_TIME* start = X509_getm_notBefore(pair->leaf.get());
    int days = 0;
    int secs = 0;
    ASSERT_EQ(ASN1_TIME_diff(&days, &secs, start, X509_getm_notAfter(pair->leaf.get())), 1);
    // The difference comes as whole days plus remaining seconds, here 0 and 7200: one hour before
    // issuing and one hour after.
    EXPECT_EQ(days * 86400 + secs, 7200);
    EXPECT_EQ(X509_check_issued(authority->cert.get(), pair->leaf.get()), X509_V_OK);
    // Asked again, the same certificate serves the name.
    EXPECT_EQ(tls_config.CertificateFor(name), pair);
  }
}

TEST(WebSocketSettings, PathsHeadersAndEarlyData) {
  // An empty path becomes the root, a missing leading slash is added, and a path that has one
  // stays as it is.
  const std::vector<std::pair<std::string, std::string>> paths = {{"", "/"}, {"ray", "/ray"}, {"/a/b", "/a/b"}};
  for (const auto& [given, normalized] : paths) {
    pb::websocket::Config c;
    c.set_path(given);
    EXPECT_EQ(websocket::NormalizedPath(c), normalized);
  }
  // Only the first letter and the letter after a dash are capitals and the rest are lowered, so it
  // is "Websocket" and not "WebSocket". A key with a space is not a valid header name and comes
  // back untouched.
  const std::vector<std::pair<std::string, std::string>> keys = {
      {"x-my-key", "X-My-Key"}, {"HOST", "Host"}, {"sec-websocket-protocol", "Sec-Websocket-Protocol"},
      {"bad key", "bad key"}};
  for (const auto& [given, canonical] : keys) EXPECT_EQ(websocket::CanonicalHeaderKey(given), canonical);

  // This is the URL form of Base64 without padding. The bytes fb ff split into the six-bit values
  // 62, 63 and 60, which give "-_8"; the standard alphabet would write "+/8", and a slash would
  // break up the path.
  const std::vector<std::pair<std::string, std::string>> encodings = {
      {"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"\xfb\xff", "-_8"}};
  for (const auto& [raw, text] : encodings) {
    const std::vector<std::uint8_t> bytes(raw.begin(), raw.end());
    EXPECT_EQ(websocket::EncodeEarlyData(bytes), text);
    EXPECT_EQ(websocket::DecodeEarlyData(text), bytes);
  }
  // The four are refused for different reasons: padding, a lone character that holds only 6 bits,
  // leftover bits that are not zero ("Zg" leaves 0000 after the byte, "Zh" leaves 0001), and
  // characters of the standard alphabet.
  for (const std::string bad : {"Zg=", "Z", "Zh", "a+b/"}) EXPECT_FALSE(websocket::DecodeEarlyData(bad)) << bad;
}

// What the client puts on the wire: the path with the early data, the host without the default port.
TEST(WebSocketTransport, TheFirstWriteRidesInTheRequestPath) {
  // A bare socket stands in for the server, so the request can be read byte for byte and no
  // upgrade is ever answered.
  auto server = RawSocket::Bound("127.0.0.1", SOCK_STREAM);
  pb::websocket::Config ws;
  ws.set_path("ray");
  // Less than the 20 bytes written below, so the write has to be split: 8 bytes ride in the
  // request and 12 are left over.
  ws.set_max_early_data(8);
  auto* h = ws.add_header();
  h->set_key("x-extra");
  h->set_value("1");
  testing::IoThread io;
  // The dial succeeds although the peer has neither accepted nor answered: with early data
  // allowed, the request waits for the first write.
  auto conn = DialWith(io, net::TCPDestination(net::LocalHostIP, server.Port()), Secured("websocket", nullptr, ws));
  ASSERT_TRUE(conn) << conn.error().Text();
  // The write must run in the background because it waits for the upgrade while this thread plays
  // the server. The connection is a parameter and not a capture: the lambda is a temporary that is
  // gone before the coroutine ends, while parameters are kept in the coroutine's frame.
  auto write = io.Spawn([](ConnectionPtr c) -> asio::awaitable<std::string> {
    const std::string twenty = "0123456789abcdefghij";
    auto n = co_await c->Write({reinterpret_cast<const std::uint8_t*>(twenty.data()), twenty.size()});
    co_return n ? "written" : n.error().Text();
  }(*conn));
  auto peer = server.Accept(5s);
  ASSERT_TRUE(peer.Valid());
  std::string request;
  // The request may arrive in several parts, so reading goes on up to the blank line after the
  // headers. A timeout or a closed socket ends the loop, and the checks below then print what
  // came.
  while (request.find("\r\n\r\n") == std::string::npos) {
    auto part = peer.Recv(5s);
    if (!part || part->empty()) break;
    request += *part;
  }
  // The encoded bytes follow the path directly, with no separator. Eight bytes make 11 characters,
  // since 64 bits need eleven groups of six.
  EXPECT_TRUE(request.starts_with("GET /ray" + websocket::EncodeEarlyData(std::vector<std::uint8_t>{
                                                  '0', '1', '2', '3', '4', '5', '6', '7'}) +
                                  " HTTP/1.1\r\n"))
      << request;
  EXPECT_NE(request.find("Host: 127.0.0.1:" + std::to_string(server.Port()) + "\r\n"), std::string::npos) << request;
  // The key was given as "x-extra" and goes out in its canonical form.
  EXPECT_NE(request.find("X-Extra: 1\r\n"), std::string::npos) << request;
  // No upgrade comes: the write fails with its cause.
  peer = RawSocket();
  ASSERT_EQ(write.wait_for(10s), std::future_status::ready);
  const auto outcome = write.get();
  EXPECT_NE(outcome.find("Unable to proceed with delayed write"), std::string::npos) << outcome;
  // The address in the message ends at "/ray": the early data is kept out of it.
  EXPECT_NE(outcome.find("failed to dial to (ws://127.0.0.1:" + std::to_string(server.Port()) + "/ray) with early data"),
            std::string::npos)
      << outcome;
}

TEST(WebSocketTransport, ListenerTakesEarlyDataAndForwardedAddress) {
  struct Case {
    const char* name;
    // With 0 the upgrade is completed during the dial; above 0 it waits for the first write.
    int max_early_data;
    std::string header;
    bool tls;
  };
  const std::vector<Case> cases = {
      {"no early data", 0, "", false},
      {"early data in the path", 8, "", false},
      {"early data in a header, with TLS", 8, "Sec-WebSocket-Protocol", true},
  };
  TestCa ca;
  ASSERT_TRUE(ca.ok()) << ca.error();
  auto leaf = ca.Issue("vmess.test");
  ASSERT_TRUE(leaf);
  const auto server_tls = ServerTls(*leaf);
  const auto client_tls = ClientTls(ca, "vmess.test");
  testing::IoThread io;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pb::websocket::Config ws;
    ws.set_path("/ray");
    ws.set_max_early_data(c.max_early_data);
    ws.set_early_data_header_name(c.header);
    auto* forwarded = ws.add_header();
    forwarded->set_key("X-Forwarded-For");
    // The client sends this list as one of its configured headers. The listener takes the first
    // address, and with no port known the remote port becomes 0.
    forwarded->set_value("203.0.113.9, 10.0.0.1");
    Accepted accepted;
    const auto port = testing::FreeTCPPort();
    auto listener = ListenTCP({}, net::LocalHostIP, port, Secured("websocket", c.tls ? &server_tls : nullptr, ws),
                              accepted.Handler());
    ASSERT_TRUE(listener) << listener.error().Text();
    auto conn =
        DialWith(io, net::TCPDestination(net::LocalHostIP, port), Secured("websocket", c.tls ? &client_tls : nullptr, ws));
    ASSERT_TRUE(conn) << conn.error().Text();
    // This has to come before the accepted connection is fetched: with early data the listener
    // sees no request until the first write. With a limit of 8, the first 8 bytes arrive in the
    // request and the other 12 after the upgrade, and the reader must get them as one stream.
    EXPECT_EQ(WriteText(*conn, "0123456789abcdefghij"), "ok");
    auto served = accepted.Next(5s);
    ASSERT_NE(served, nullptr);
    EXPECT_EQ(ReadText(served, 20), "0123456789abcdefghij");
    EXPECT_EQ(served->RemoteAddr(), net::TCPDestination(net::ParseAddress("203.0.113.9"), 0));
    EXPECT_EQ(WriteText(served, "back"), "ok");
    EXPECT_EQ(ReadText(*conn, 4), "back");
    // Closing one end ends the other's reading.
    (void)(*conn)->Close();
    // Asks for one byte that never comes; the helper reports the failed read in its text.
    EXPECT_NE(ReadText(served, 1).find("error: "), std::string::npos);
    (void)(*listener)->Close();
  }
}

// Bulk data written as lists of buffers (gathered writes) and read into several buffers at once,
// both ways, over each layer (the HTTP disguise too, whose heads lead the first write): the
// packing into records and messages must keep every byte in order.
TEST(SecureStreams, BulkDataKeepsEveryByteOverEveryLayer) {
  TestCa ca;
  ASSERT_TRUE(ca.ok()) << ca.error();
  auto leaf = ca.Issue("vmess.test");
  ASSERT_TRUE(leaf);
  const auto server_tls = ServerTls(*leaf);
  const auto client_tls = ClientTls(ca, "vmess.test");
  // 307207 bytes, not a multiple of the 64 KiB pieces used below: four full pieces and a last one
  // of 45063, so a short final write is covered too.
  std::vector<std::uint8_t> payload(300 * 1024 + 7);
  // A fixed seed makes the same bytes on each run. The unsigned arithmetic wraps by definition,
  // and the shift takes higher bits because the low bits of such a generator repeat quickly.
  std::uint32_t x = 12345;
  for (auto& b : payload) b = static_cast<std::uint8_t>((x = x * 1103515245 + 12345) >> 16);

  // Sends the payload in lists of buffers; returns "ok" or the failure.
  auto send = [&](ConnectionPtr c) -> asio::awaitable<std::string> {
    auto writer = common::buf::NewWriter(c);
    for (std::size_t at = 0; at < payload.size(); at += 64 * 1024) {
      common::buf::MultiBuffer mb;
      common::buf::MergeBytes(mb, std::span(payload).subspan(at, std::min<std::size_t>(64 * 1024, payload.size() - at)));
      if (auto w = co_await writer->WriteMultiBuffer(std::move(mb)); !w) co_return w.error().Text();
    }
    co_return "ok";
  };
  auto receive = [&](ConnectionPtr c) -> asio::awaitable<std::vector<std::uint8_t>> {
    auto reader = common::buf::NewReader(c);
    std::vector<std::uint8_t> got;
    // Stops by count and not at the end of the stream, because the connection stays open for the
    // other direction. A failed read leaves the result short, which the size check reports.
    while (got.size() < payload.size()) {
      auto mb = co_await reader->ReadMultiBuffer();
      if (!mb) break;
      for (const auto& b : *mb) got.insert(got.end(), b.Bytes().begin(), b.Bytes().end());
    }
    co_return got;
  };
  // Given to both ends below, since the listener has to strip the heads that the dialer puts in
  // front, and the other way round.
  pb::tcp::Config disguise;
  *disguise.mutable_header_settings() = common::serial::ToTypedMessage(pb::headers::http::Config());
  struct Case {
    const char* name;
    std::string network;
    bool tls;
    const pb::tcp::Config* tcp = nullptr;
  };
  testing::IoThread io;
  for (const Case& c : {Case{"tls", "tcp", true}, Case{"websocket", "websocket", false},
                        Case{"websocket over tls", "websocket", true}, Case{"HTTP disguise", "tcp", false, &disguise},
                        Case{"HTTP disguise in tls", "tcp", true, &disguise}}) {
    SCOPED_TRACE(c.name);
    Accepted accepted;
    const auto port = testing::FreeTCPPort();
    auto listener = ListenTCP({}, net::LocalHostIP, port, Secured(c.network, c.tls ? &server_tls : nullptr, {}, c.tcp),
                              accepted.Handler());
    ASSERT_TRUE(listener) << listener.error().Text();
    auto conn = DialWith(io, net::TCPDestination(net::LocalHostIP, port),
                         Secured(c.network, c.tls ? &client_tls : nullptr, {}, c.tcp));
    ASSERT_TRUE(conn) << conn.error().Text();
    auto served = accepted.Next(5s);
    ASSERT_NE(served, nullptr);
    // Sending and receiving run at once, so neither waits on full socket buffers.
    for (auto [from, to] : {std::pair{*conn, served}, std::pair{served, *conn}}) {
      // The sender is started on its own connection's executor and reports through a future, while
      // this thread waits for the receiver. Run one after the other, the sender could stall with
      // much of the payload still unsent.
      auto sent = asio::co_spawn(from->GetExecutor(), send(from), asio::use_future);
      auto got = testing::RunOn(to->GetExecutor(), receive(to), 20s);
      // Waits with a limit before get(), which would otherwise block for good on a sender that is
      // stuck.
      ASSERT_EQ(sent.wait_for(20s), std::future_status::ready);
      EXPECT_EQ(sent.get(), "ok");
      ASSERT_TRUE(got);
      EXPECT_EQ(got->size(), payload.size());
      // Compared as a plain condition, so a mismatch prints the short message and not the
      // contents.
      EXPECT_TRUE(*got == payload) << "the bytes differ";
    }
    (void)(*conn)->Close();
    (void)(*listener)->Close();
  }
}

}  // namespace
}  // namespace zerran::transport::internet::secure_tests
