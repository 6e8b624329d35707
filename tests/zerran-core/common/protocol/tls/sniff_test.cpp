#include "zerran-core/common/protocol/tls/sniff.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/client_hello.h"

namespace zerran::common::protocol::tls {
namespace {

using Bytes = std::vector<std::uint8_t>;

void Put16(Bytes& b, std::size_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}

// A hand-made ClientHello, for the shapes a real client never sends.
struct Hello {
  std::size_t session_id_len = 32;
  std::size_t cipher_suites_len = 4;
  std::size_t compression_len = 1;
  bool with_extensions = true;
  std::vector<std::pair<std::uint16_t, Bytes>> extensions;
  int extensions_len_delta = 0;  // makes the declared extensions length lie
  Bytes extra;                   // raw bytes after the extensions, inside the extensions block

  Bytes Message() const {
    Bytes body = {0x03, 0x03};
    body.insert(body.end(), 32, 0xaa);  // random
    body.push_back(static_cast<std::uint8_t>(session_id_len));
    body.insert(body.end(), session_id_len, 0x55);
    Put16(body, cipher_suites_len);
    body.insert(body.end(), cipher_suites_len, 0x13);
    body.push_back(static_cast<std::uint8_t>(compression_len));
    body.insert(body.end(), compression_len, 0);
    if (with_extensions) {
      Bytes ext;
      for (const auto& [type, data] : extensions) {
        Put16(ext, type);
        Put16(ext, data.size());
        ext.insert(ext.end(), data.begin(), data.end());
      }
      ext.insert(ext.end(), extra.begin(), extra.end());
      Put16(body, ext.size() + extensions_len_delta);
      body.insert(body.end(), ext.begin(), ext.end());
    }
    Bytes msg = {0x01, 0, 0, 0};  // ClientHello, 24-bit length
    msg[2] = static_cast<std::uint8_t>(body.size() >> 8);
    msg[3] = static_cast<std::uint8_t>(body.size());
    msg.insert(msg.end(), body.begin(), body.end());
    return msg;
  }

  Bytes Record() const {
    const Bytes msg = Message();
    Bytes rec = {22, 3, 1};
    Put16(rec, msg.size());
    rec.insert(rec.end(), msg.begin(), msg.end());
    return rec;
  }
};

// A server-name extension body listing (type, name) pairs.
Bytes ServerNames(const std::vector<std::pair<std::uint8_t, std::string>>& names, int list_len_delta = 0,
                  int last_name_len_delta = 0) {
  Bytes list;
  for (std::size_t i = 0; i < names.size(); ++i) {
    list.push_back(names[i].first);
    Put16(list, names[i].second.size() + (i + 1 == names.size() ? last_name_len_delta : 0));
    list.insert(list.end(), names[i].second.begin(), names[i].second.end());
  }
  Bytes body;
  Put16(body, list.size() + list_len_delta);
  body.insert(body.end(), list.begin(), list.end());
  return body;
}

Hello WithExtensions(std::vector<std::pair<std::uint16_t, Bytes>> extensions) {
  Hello h;
  h.extensions = std::move(extensions);
  return h;
}

enum class Want { Domain, NoClue, NotClientHello, NotTLS };

void Check(const Result<SniffHeader>& got, Want want, const std::string& domain, const std::string& name) {
  switch (want) {
    case Want::Domain:
      ASSERT_TRUE(got) << name << ": " << got.error().Text();
      EXPECT_EQ(got->Domain(), domain) << name;
      EXPECT_EQ(got->Protocol(), "tls");
      return;
    case Want::NoClue:
      ASSERT_FALSE(got) << name;
      EXPECT_TRUE(errors::Is(got.error(), errors::Errc::no_clue)) << name << ": " << got.error().Text();
      return;
    case Want::NotClientHello:
      ASSERT_FALSE(got) << name;
      EXPECT_EQ(got.error().Text(), "common/protocol/tls: not client hello") << name;
      return;
    case Want::NotTLS:
      ASSERT_FALSE(got) << name;
      EXPECT_EQ(got.error().Text(), "common/protocol/tls: not TLS header") << name;
      return;
  }
}

TEST(SniffTLS, RecordsFromARealClient) {
  Bytes real = testing::BuildClientHello("example.com");
  ASSERT_GT(real.size(), 100u);
  auto with = [&](std::size_t at, std::uint8_t v) {
    Bytes b = real;
    b[at] = v;
    return b;
  };
  Bytes followed = real;
  followed.insert(followed.end(), {23, 3, 3, 0, 1, 0});  // the next record does not matter

  struct Case {
    std::string name;
    Bytes payload;
    Want want;
    std::string domain;
  };
  const std::vector<Case> cases = {
      {"server name", real, Want::Domain, "example.com"},
      {"case kept", testing::BuildClientHello("Mixed.Example.COM"), Want::Domain, "Mixed.Example.COM"},
      {"trailing dot", testing::BuildClientHello("example.com."), Want::NotClientHello, ""},
      {"no server name", testing::BuildClientHello(""), Want::NotTLS, ""},
      {"minor version not checked", with(2, 9), Want::Domain, "example.com"},
      {"application data record", with(0, 23), Want::NotTLS, ""},
      {"major version 2", with(1, 2), Want::NotTLS, ""},
      {"more records behind", followed, Want::Domain, "example.com"},
  };
  for (const auto& c : cases) Check(SniffTLS(c.payload), c.want, c.domain, c.name);
}

TEST(SniffTLS, EveryCutOfARealHelloNeedsMore) {
  const Bytes real = testing::BuildClientHello("example.com");
  for (std::size_t n = 0; n < real.size(); ++n) {
    Check(SniffTLS(std::span(real).first(n)), Want::NoClue, "", "cut at " + std::to_string(n));
  }
}

TEST(SniffTLS, HandMadeHellos) {
  const auto sni = [](std::vector<std::pair<std::uint8_t, std::string>> names) {
    return std::pair<std::uint16_t, Bytes>{0, ServerNames(names)};
  };
  const std::pair<std::uint16_t, Bytes> other{10, {0, 2, 0, 29}};
  Hello odd_ciphers = WithExtensions({sni({{0, "a.com"}})});
  odd_ciphers.cipher_suites_len = 3;
  Hello long_session = WithExtensions({sni({{0, "a.com"}})});
  long_session.session_id_len = 33;
  Hello lying_length = WithExtensions({sni({{0, "a.com"}})});
  lying_length.extensions_len_delta = 1;
  Hello no_extensions;
  no_extensions.with_extensions = false;
  Hello cut_extension_header = WithExtensions({other});
  cut_extension_header.extra = {0, 0, 0};  // counted in the extensions length

  struct Case {
    std::string name;
    Bytes payload;
    Want want;
    std::string domain;
  };
  const std::vector<Case> cases = {
      {"other name type first", WithExtensions({sni({{1, "x"}, {0, "a.com"}})}).Record(), Want::Domain, "a.com"},
      {"server name after another extension", WithExtensions({other, sni({{0, "b.com"}})}).Record(), Want::Domain,
       "b.com"},
      {"only other name types", WithExtensions({sni({{1, "x"}}), other}).Record(), Want::NotTLS, ""},
      {"only other extensions", WithExtensions({other}).Record(), Want::NotTLS, ""},
      {"empty host name", WithExtensions({sni({{0, ""}})}).Record(), Want::NotClientHello, ""},
      {"name beyond its extension", WithExtensions({{0, ServerNames({{0, "a.com"}}, 0, 1)}}).Record(),
       Want::NotClientHello, ""},
      {"name list length lies", WithExtensions({{0, ServerNames({{0, "a.com"}}, 1)}}).Record(), Want::NotClientHello,
       ""},
      {"server name body of one byte", WithExtensions({{0, {0}}}).Record(), Want::NotClientHello, ""},
      {"name entry cut", WithExtensions({{0, {0, 2, 0, 0}}}).Record(), Want::NotClientHello, ""},
      {"odd cipher suites length", odd_ciphers.Record(), Want::NotClientHello, ""},
      {"session id over 32 bytes", long_session.Record(), Want::NoClue, ""},
      {"extensions length lies", lying_length.Record(), Want::NotClientHello, ""},
      {"no extensions", no_extensions.Record(), Want::NotClientHello, ""},
      {"extension header cut", cut_extension_header.Record(), Want::NotClientHello, ""},
  };
  for (const auto& c : cases) Check(SniffTLS(c.payload), c.want, c.domain, c.name);
}

TEST(ReadClientHello, MessageCutInsideTheRecord) {
  // A record may carry only the start of the handshake message: the parts before the cipher
  // suites and the compression methods ask for more, a cut list of cipher suites is malformed.
  Hello h = WithExtensions({{0, ServerNames({{0, "a.com"}})}});
  const Bytes msg = h.Message();
  const std::size_t session_end = 4 + 2 + 32 + 1 + 32;
  const std::size_t ciphers_end = session_end + 2 + 4;
  const std::size_t compression_end = ciphers_end + 1 + 1;
  struct Case {
    std::size_t cut;
    Want want;
  };
  const std::vector<Case> cases = {
      {41, Want::NoClue},
      {session_end - 1, Want::NoClue},
      {session_end + 1, Want::NoClue},
      {session_end + 3, Want::NotClientHello},
      {ciphers_end, Want::NoClue},
      {ciphers_end + 1, Want::NoClue},
      {compression_end, Want::NotClientHello},
      {compression_end + 1, Want::NotClientHello},
      {msg.size() - 1, Want::NotClientHello},
      {msg.size(), Want::Domain},
  };
  for (const auto& c : cases) {
    SniffHeader header;
    auto r = ReadClientHello(std::span(msg).first(c.cut), header);
    Result<SniffHeader> got = r ? Result<SniffHeader>(header) : unexpected(r.error());
    Check(got, c.want, "a.com", "cut at " + std::to_string(c.cut));
  }
}

}  // namespace
}  // namespace zerran::common::protocol::tls
