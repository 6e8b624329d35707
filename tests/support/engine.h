#pragma once
// An engine built from a JSON document and started in this process, local peers for it to reach
// (echo and HTTP origin servers on loopback) and curl as the client.
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include "zerran-core/core/instance.h"

namespace zerran::testing {

// A port that was free a moment ago on 127.0.0.1.
std::uint16_t FreeTcpPort();

// Builds the document (after replacing every "${name}" with its value) and starts the engine.
class Engine {
 public:
  explicit Engine(std::string json);
  ~Engine();
  bool ok() const { return instance_ != nullptr; }
  const std::string& error() const { return error_; }
  core::Instance& instance() { return *instance_; }

 private:
  std::string path_;
  std::shared_ptr<core::Instance> instance_;
  std::string error_;
};

std::string Substitute(std::string text, const std::vector<std::pair<std::string, std::string>>& values);

// The whole of a file the engine wrote (a log), empty when there is none.
std::string ReadFile(const std::string& path);

// Loopback servers run by one thread of their own until destroyed.
class Servers {
 public:
  Servers();
  ~Servers();
  // Writes back every byte of every connection.
  std::uint16_t TcpEcho();
  // Sends every datagram back to its sender.
  std::uint16_t UdpEcho();
  // Answers each request of a connection with "hello from <path>" and a content length; with
  // `chunked`, answers in chunks (no length known in advance). A request body of known length is
  // read and its size added to the answer (" (N bytes)"), after an interim "100 Continue" when the
  // request expects one. Counts accepted connections.
  std::uint16_t HttpOrigin(bool chunked = false);
  int http_connections() const { return http_connections_.load(); }

 private:
  boost::asio::io_context io_;
  std::vector<std::shared_ptr<void>> keep_;
  std::atomic<int> http_connections_{0};
  std::thread thread_;
};

struct CommandResult {
  int status = -1;
  std::string out;
};
enum class Output { kStdout, kStdoutAndStderr };
// Runs a program with arguments (no shell) and collects its standard output (and its standard
// error, when asked); bounded by `timeout`.
CommandResult RunCommand(const std::vector<std::string>& argv, int timeout_seconds = 20,
                         Output output = Output::kStdout);

}  // namespace zerran::testing
