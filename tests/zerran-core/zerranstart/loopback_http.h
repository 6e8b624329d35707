#pragma once
// A small HTTP(S) server on 127.0.0.1 for the fetch tests: answers each request from a handler,
// remembers what it was asked, and stops when destroyed.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zerran::zerranstart::testing {

struct Reply {
  unsigned status = 200;
  std::string body;
  std::string location;  // sent as Location when not empty
  std::string raw;       // when not empty, written as it is instead of a formed answer
  bool silent = false;   // read the request and never answer
};

struct Request {
  std::string target;
  std::string host;
  std::string authorization;
  std::string server_name;  // the TLS client's SNI, empty without one
};

struct TLSFiles {
  std::string cert;
  std::string key;
};

class LoopbackHTTPServer {
 public:
  using Handler = std::function<Reply(const Request&)>;

  explicit LoopbackHTTPServer(Handler handler, std::optional<TLSFiles> tls = std::nullopt);
  ~LoopbackHTTPServer();
  LoopbackHTTPServer(const LoopbackHTTPServer&) = delete;
  LoopbackHTTPServer& operator=(const LoopbackHTTPServer&) = delete;

  std::uint16_t Port() const;
  // "<scheme>://127.0.0.1:<port>" + path
  std::string URL(const std::string& path) const;
  std::vector<Request> Requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A port on 127.0.0.1 that nothing listens on (bound and released at once).
std::uint16_t UnusedPort();

// A self-signed certificate for the given subjectAltName (e.g. "IP:127.0.0.1,DNS:localhost"),
// written under dir by the openssl tool.
std::optional<TLSFiles> MakeCertificate(const std::string& dir, const std::string& name, const std::string& alt_names);

}  // namespace zerran::zerranstart::testing
