#include "zerran-core/zerranstart/sources.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "loopback_http.h"

namespace zerran::zerranstart {
namespace {

using testing::LoopbackHTTPServer;
using testing::Reply;
using testing::Request;
namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "zerran-sources-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

bool StartsWith(const Result<std::string>& r, std::string_view prefix) {
  return !r && r.error().Text().starts_with(prefix);
}

TEST(LoadSource, LocalFile) {
  TempDir dir;
  const auto file = dir.path() / "config.json";
  std::ofstream(file) << "{\"log\": {}}\n";
  auto got = LoadSource(file.string());
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, "{\"log\": {}}\n");

  auto missing = LoadSource((dir.path() / "nope.json").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(),
            "zerranstart: failed to open file: " + (dir.path() / "nope.json").string() + " > No such file or directory");

  auto folder = LoadSource(dir.path().string());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().Text(), "zerranstart: failed to read file: " + dir.path().string() + " > Is a directory");
}

// Standard input replaced by a pipe holding the given text for one call.
Result<std::string> LoadStdinFed(const std::string& text) {
  int fds[2];
  if (::pipe(fds) != 0) return unexpected(Error({}, "pipe"));
  // Small enough for the pipe's buffer, so writing first cannot block.
  if (::write(fds[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) return unexpected(Error({}, "write"));
  ::close(fds[1]);
  const int saved = ::dup(0);
  ::dup2(fds[0], 0);
  ::close(fds[0]);
  auto got = LoadSource("stdin:");
  ::dup2(saved, 0);
  ::close(saved);
  return got;
}

TEST(LoadSource, StandardInputCanBeReadAgain) {
  auto first = LoadStdinFed("{\"a\": 1}");
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_EQ(*first, "{\"a\": 1}");
  // The end reached by the first read must not hide the second input.
  auto second = LoadStdinFed("[2]");
  ASSERT_TRUE(second) << second.error().Text();
  EXPECT_EQ(*second, "[2]");
}

TEST(LoadSource, WhatLooksLikeAURLIsNotAFile) {
  EXPECT_EQ(LoadSource("ftp://x/config.json").error().Text(), "zerranstart: invalid scheme: ftp");
  EXPECT_TRUE(StartsWith(LoadSource("http://[::1"), "zerranstart: invalid URL: http://[::1"));
}

TEST(FetchHTTP, AnswersAndStatuses) {
  LoopbackHTTPServer server([](const Request& r) -> Reply {
    if (r.target == "/config.json?v=1") return {.body = "{\"ok\": true}"};
    if (r.target == "/empty") return {};
    if (r.target == "/moved") return {.status = 302, .location = "/config.json?v=1"};
    if (r.target == "/loop") return {.status = 301, .location = "/loop"};
    return {.status = 404, .body = "not here"};
  });

  auto got = LoadSource(server.URL("/config.json?v=1"));
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, "{\"ok\": true}");
  const auto seen = server.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].host, "127.0.0.1:" + std::to_string(server.Port()));

  auto empty = LoadSource(server.URL("/empty"));
  ASSERT_TRUE(empty) << empty.error().Text();
  EXPECT_EQ(*empty, "");

  auto moved = LoadSource(server.URL("/moved"));
  ASSERT_TRUE(moved) << moved.error().Text();
  EXPECT_EQ(*moved, "{\"ok\": true}");

  auto missing = LoadSource(server.URL("/missing"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "zerranstart: unexpected HTTP status code: 404");

  auto loop = LoadSource(server.URL("/loop"));
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error().Text(), "zerranstart: failed to dial to " + server.URL("/loop") + " > stopped after 10 redirects");
}

TEST(FetchHTTP, CredentialsInTheURLAreSent) {
  LoopbackHTTPServer server([](const Request&) -> Reply { return {.body = "x"}; });
  const std::string url = "http://user:pa%3Ass@127.0.0.1:" + std::to_string(server.Port()) + "/";
  ASSERT_TRUE(FetchHTTPContent(url));
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0].authorization, "Basic dXNlcjpwYTpzcw==");  // user:pa:ss
}

TEST(FetchHTTP, DialAndReadFailures) {
  const std::string refused = "http://127.0.0.1:" + std::to_string(testing::UnusedPort()) + "/x";
  EXPECT_TRUE(StartsWith(FetchHTTPContent(refused), "zerranstart: failed to dial to " + refused + " > "));

  LoopbackHTTPServer server([](const Request& r) -> Reply {
    if (r.target == "/silent") return {.silent = true};
    return {.raw = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort"};
  });
  const auto start = std::chrono::steady_clock::now();
  auto silent = FetchHTTPContent(server.URL("/silent"), std::chrono::milliseconds(200));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_TRUE(StartsWith(silent, "zerranstart: failed to dial to " + server.URL("/silent") + " > ")) << silent.error().Text();

  auto cut = FetchHTTPContent(server.URL("/cut"));
  EXPECT_TRUE(StartsWith(cut, "zerranstart: failed to read HTTP response > ")) << cut.error().Text();
}

// HTTPS against servers whose certificates the test makes; the trust store is pointed at them
// through SSL_CERT_FILE, which the system's default verify paths honour.
class FetchHTTPS : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    good_ = testing::MakeCertificate(dir_->path().string(), "good", "IP:127.0.0.1,DNS:localhost");
    other_ = testing::MakeCertificate(dir_->path().string(), "other", "DNS:other.test");
  }
  static void TearDownTestSuite() {
    ::unsetenv("SSL_CERT_FILE");
    delete dir_;
  }
  void SetUp() override {
    if (!good_ || !other_) GTEST_SKIP() << "the openssl tool could not make certificates";
  }
  static void Trust(const testing::TLSFiles& files) { ::setenv("SSL_CERT_FILE", files.cert.c_str(), 1); }

  static inline TempDir* dir_ = nullptr;
  static inline std::optional<testing::TLSFiles> good_;
  static inline std::optional<testing::TLSFiles> other_;
};

TEST_F(FetchHTTPS, TrustedPeerByAddressAndByName) {
  LoopbackHTTPServer server([](const Request&) -> Reply { return {.body = "secure"}; }, good_);
  Trust(*good_);
  auto by_ip = FetchHTTPContent(server.URL("/"));
  ASSERT_TRUE(by_ip) << by_ip.error().Text();
  EXPECT_EQ(*by_ip, "secure");

  auto by_name = FetchHTTPContent("https://localhost:" + std::to_string(server.Port()) + "/");
  ASSERT_TRUE(by_name) << by_name.error().Text();
  const auto seen = server.Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].server_name, "");  // no SNI for an address
  EXPECT_EQ(seen[1].server_name, "localhost");
}

TEST_F(FetchHTTPS, BodyEndingWithTheConnection) {
  // No length, and the server closes without a TLS closing notice.
  LoopbackHTTPServer server([](const Request&) -> Reply { return {.raw = "HTTP/1.1 200 OK\r\n\r\nuntil the end"}; },
                            good_);
  Trust(*good_);
  auto got = FetchHTTPContent(server.URL("/"));
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, "until the end");
}

TEST_F(FetchHTTPS, RedirectLeavingHttpsIsRefused) {
  LoopbackHTTPServer plain([](const Request&) -> Reply { return {.body = "in the clear"}; });
  const std::string to_http = plain.URL("/config.json");
  LoopbackHTTPServer secure(
      [&](const Request& r) -> Reply {
        if (r.target == "/same") return {.status = 302, .location = "/secure.json"};
        if (r.target == "/secure.json") return {.body = "secure"};
        return {.status = 301, .location = to_http};
      },
      good_);
  Trust(*good_);
  auto left = FetchHTTPContent(secure.URL("/config.json"));
  ASSERT_FALSE(left);
  EXPECT_EQ(left.error().Text(), "zerranstart: failed to dial to " + secure.URL("/config.json") +
                                     " > refused a redirect from https to " + to_http);
  EXPECT_TRUE(plain.Requests().empty());
  // A redirect that stays on https is followed as before.
  auto same = FetchHTTPContent(secure.URL("/same"));
  ASSERT_TRUE(same) << same.error().Text();
  EXPECT_EQ(*same, "secure");
}

TEST_F(FetchHTTPS, UntrustedOrMisnamedPeerIsRefused) {
  LoopbackHTTPServer good_server([](const Request&) -> Reply { return {.body = "x"}; }, good_);
  Trust(*other_);  // the server's certificate is not in the store
  EXPECT_TRUE(StartsWith(FetchHTTPContent(good_server.URL("/")), "zerranstart: failed to dial to "));

  LoopbackHTTPServer other_server([](const Request&) -> Reply { return {.body = "x"}; }, other_);
  Trust(*other_);  // trusted, but made out for another name
  EXPECT_TRUE(StartsWith(FetchHTTPContent(other_server.URL("/")), "zerranstart: failed to dial to "));
  EXPECT_TRUE(good_server.Requests().empty());
  EXPECT_TRUE(other_server.Requests().empty());
}

}  // namespace
}  // namespace zerran::zerranstart
