#pragma once
// A loopback HTTP peer that misbehaves on purpose: it reads each request and answers with fixed
// bytes (which need not be valid HTTP), or holds the connection without a word.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

namespace orbalin::pkg::api {

class CannedServer {
 public:
  // `reply` is written as it is after each request, then the connection is closed; none means
  // the connection stays open and silent until the server is destroyed.
  explicit CannedServer(std::optional<std::string> reply);
  ~CannedServer();
  std::string URL(const std::string& path = "/v1/user/login/") const;
  int requests() const { return requests_.load(); }

 private:
  void Serve();
  std::optional<std::string> reply_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

// An HTTP/1.1 reply with a correct length.
std::string HTTPReply(const std::string& body, int status = 200);

}  // namespace orbalin::pkg::api
