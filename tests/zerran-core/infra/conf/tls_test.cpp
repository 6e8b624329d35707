#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "stream_support.h"

namespace zerran::infra::conf {
namespace {

using testing::BuildRecord;
using testing::EqualsText;
using testing::kTLS;

// A self-signed P-256 certificate for "zerran.test" and its key.
constexpr const char* kCertPEM =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIBgzCCASmgAwIBAgIUcK79nfRSQ5dH2/BIHLwRQDKG+rcwCgYIKoZIzj0EAwIw\n"
    "FjEUMBIGA1UEAwwLemVycmFuLnRlc3QwIBcNMjYxMjE1MTI1OTExWhgPMjEyNjEx\n"
    "MjExMjU5MTFaMBYxFDASBgNVBAMMC3plcnJhbi50ZXN0MFkwEwYHKoZIzj0CAQYI\n"
    "KoZIzj0DAQcDQgAEZm4rNx4VDVQBMWGhvLHgMc1VnLNmnc265nB/sk15HKF8o7Iu\n"
    "SqxAilTR+0ooqYj5VFD/d+DollGaNnozPNpEr6NTMFEwHQYDVR0OBBYEFCMnV8D7\n"
    "+6lYtM6NCxnpiGNdBTMJMB8GA1UdIwQYMBaAFCMnV8D7+6lYtM6NCxnpiGNdBTMJ\n"
    "MA8GA1UdEwEB/wQFMAMBAf8wCgYIKoZIzj0EAwIDSAAwRQIgVH0S1ziDbSBrqH/h\n"
    "jIEU7+cbJ6a76wLnZQC353ZUJJMCIQCEtI0iYabTCPY1ykAnnElWyPIQwzPzm+cF\n"
    "wrbORcnWxQ==\n"
    "-----END CERTIFICATE-----\n";
constexpr const char* kKeyPEM =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgaJajrKh0ZawZDgnv\n"
    "7OkfrOicTnXvJcMqXRAJIc5wIJShRANCAARmbis3HhUNVAExYaG8seAxzVWcs2ad\n"
    "zbrmcH+yTXkcoXyjsi5KrECKVNH7SiipiPlUUP934OiWUZo2ejM82kSv\n"
    "-----END PRIVATE KEY-----\n";

// A private folder holding the certificate and key files, removed afterwards.
class TLSFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "zerran-tls-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    cert_ = (dir_ / "cert.pem").string();
    key_ = (dir_ / "key.pem").string();
    std::ofstream(cert_, std::ios::binary) << kCertPEM;
    std::ofstream(key_, std::ios::binary) << kKeyPEM;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  Result<MessagePtr> Build(const std::string& json) { return BuildRecord<TLSConfig>(json); }
  // The JSON text of a path.
  static std::string Q(const std::string& s) { return Json(s).dump(); }

  std::filesystem::path dir_;
  std::string cert_;
  std::string key_;
};

std::string Text(const std::string& bytes) { return Json(bytes).dump(); }

TEST_F(TLSFiles, CertificateAndKeyFromFiles) {
  auto tls = Build(R"({"certificates":[{"certificateFile":)" + Q(cert_) + R"(,"keyFile":)" + Q(key_) + "}]}");
  ASSERT_TRUE(tls) << tls.error().Text();
  EXPECT_TRUE(EqualsText(**tls, kTLS, "certificate { certificate: " + Text(kCertPEM) + " key: " + Text(kKeyPEM) + " }"));
}

TEST_F(TLSFiles, FileWinsOverInlineLines) {
  auto tls = Build(R"({"certificates":[{"certificateFile":)" + Q(cert_) + R"(,"certificate":["inline"]}]})");
  ASSERT_TRUE(tls) << tls.error().Text();
  EXPECT_TRUE(EqualsText(**tls, kTLS, "certificate { certificate: " + Text(kCertPEM) + " }"));
}

TEST_F(TLSFiles, UnreadableFiles) {
  const std::string missing = (dir_ / "missing.pem").string();
  auto no_cert = Build(R"({"certificates":[{"certificateFile":)" + Q(missing) + "}]}");
  ASSERT_FALSE(no_cert);
  EXPECT_EQ(no_cert.error().Text(),
            "infra/conf: failed to parse certificate > infra/conf: open " + missing + ": No such file or directory");

  auto no_key = Build(R"({"certificates":[{"certificateFile":)" + Q(cert_) + R"(,"keyFile":)" + Q(missing) + "}]}");
  ASSERT_FALSE(no_key);
  EXPECT_EQ(no_key.error().Text(),
            "infra/conf: failed to parse key > infra/conf: open " + missing + ": No such file or directory");
}

TEST(TLSSettings, InlineCertificates) {
  struct Case {
    const char* json;
    const char* want;
  };
  const Case cases[] = {
      {R"({"certificates":[{"certificate":["-----BEGIN CERTIFICATE-----","QUJD","-----END CERTIFICATE-----"],
                            "key":["k1","k2"]}]})",
       R"(certificate { certificate: "-----BEGIN CERTIFICATE-----\nQUJD\n-----END CERTIFICATE-----" key: "k1\nk2" })"},
      // A certificate without key is allowed (a trusted root, say).
      {R"({"certificates":[{"certificate":["c"],"usage":"verify"}]})",
       R"(certificate { certificate: "c" usage: AUTHORITY_VERIFY })"},
      {R"({"certificates":[{"certificate":["a"],"usage":"Issue"},{"certificate":["b"],"usage":"verifyclient"},
                           {"certificate":["c"],"usage":"encipherment"},{"certificate":["d"],"usage":"sign"}]})",
       R"(certificate { certificate: "a" usage: AUTHORITY_ISSUE }
          certificate { certificate: "b" usage: AUTHORITY_VERIFY_CLIENT }
          certificate { certificate: "c" } certificate { certificate: "d" })"},
  };
  for (const auto& c : cases) {
    auto tls = BuildRecord<TLSConfig>(c.json);
    ASSERT_TRUE(tls) << c.json << ": " << tls.error().Text();
    EXPECT_TRUE(EqualsText(**tls, kTLS, c.want)) << c.json;
  }
}

TEST(TLSSettings, OtherKeys) {
  struct Case {
    const char* json;
    const char* want;
  };
  const Case cases[] = {
      {"{}", ""},
      {R"({"allowInsecure":true,"serverName":"s.example","alpn":"h2,http/1.1","enableSessionResumption":true,
          "disableSystemRoot":true,"verifyClientCertificate":true})",
       R"(allow_insecure: true server_name: "s.example" next_protocol: "h2" next_protocol: "http/1.1"
          enable_session_resumption: true disable_system_root: true verify_client_certificate: true)"},
      {R"({"alpn":["http/1.1"],"serverName":""})", R"(next_protocol: "http/1.1")"},
      {R"({"alpn":[]})", ""},
      // The 32 bytes 0..31, and the same hash written over two lines.
      {R"({"pinnedPeerCertificateChainSha256":["AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=",
                                                "AAECAwQFBgcICQoLDA0ODxAREhMU\nFRYXGBkaGxwdHh8="]})",
       R"(pinned_peer_certificate_chain_sha256: "\000\001\002\003\004\005\006\007\010\011\012\013\014\015\016\017\020\021\022\023\024\025\026\027\030\031\032\033\034\035\036\037"
          pinned_peer_certificate_chain_sha256: "\000\001\002\003\004\005\006\007\010\011\012\013\014\015\016\017\020\021\022\023\024\025\026\027\030\031\032\033\034\035\036\037")"},
  };
  for (const auto& c : cases) {
    auto tls = BuildRecord<TLSConfig>(c.json);
    ASSERT_TRUE(tls) << c.json << ": " << tls.error().Text();
    EXPECT_TRUE(EqualsText(**tls, kTLS, c.want)) << c.json;
  }
}

TEST(TLSSettings, Failures) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"certificates":[{}]})",
       "infra/conf: failed to parse certificate > infra/conf: both file and bytes are empty."},
      {R"({"certificates":[{"key":["k"]}]})",
       "infra/conf: failed to parse certificate > infra/conf: both file and bytes are empty."},
      {R"({"pinnedPeerCertificateChainSha256":["AAEC","not base64!"]})",
       "infra/conf: illegal base64 data at input byte 3"},
  };
  for (const auto& [json, text] : cases) {
    auto tls = BuildRecord<TLSConfig>(json);
    ASSERT_FALSE(tls) << json;
    EXPECT_EQ(tls.error().Text(), text) << json;
  }
}

TEST(Base64, StandardAlphabetWithPadding) {
  const std::pair<const char*, std::string> good[] = {
      {"", ""}, {"QQ==", "A"}, {"QUI=", "AB"}, {"QUJD", "ABC"}, {"QUJD\r\nRA==", "ABCD"}, {"+/8=", "\xfb\xff"},
  };
  for (const auto& [text, bytes] : good) {
    auto decoded = DecodeBase64(text);
    ASSERT_TRUE(decoded) << text << ": " << decoded.error().Text();
    EXPECT_EQ(*decoded, bytes) << text;
  }
  const std::pair<const char*, int> bad[] = {
      {"Q", 1}, {"QUJ", 3}, {"Q===", 1}, {"QQ=A", 3}, {"QQ==QQ==", 4}, {"QU J", 2}, {"-_8=", 0}, {"====", 0},
  };
  for (const auto& [text, offset] : bad) {
    auto decoded = DecodeBase64(text);
    ASSERT_FALSE(decoded) << text;
    EXPECT_EQ(decoded.error().Text(), "infra/conf: illegal base64 data at input byte " + std::to_string(offset))
        << text;
  }
}

}  // namespace
}  // namespace zerran::infra::conf
