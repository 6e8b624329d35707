#pragma once
// A loopback TCP relay that forwards each connection to a fixed port and keeps a copy of every
// byte it carried, so a test can look at what went over the wire between two engines.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace zerran::testing {

class TcpTap {
 public:
  explicit TcpTap(std::uint16_t target);
  ~TcpTap();
  std::uint16_t port() const { return port_; }
  // Everything sent towards the target / back from it so far, all connections in arrival order.
  std::string upstream() const;
  std::string downstream() const;
  int connections() const { return connections_.load(); }
  // Resets every connection carried so far, as a failing network would; later ones go through.
  void CutAll();

 private:
  friend struct TapRelay;
  void Record(bool up, const char* data, std::size_t n);

  mutable std::mutex mu_;
  std::string up_;
  std::string down_;
  std::atomic<int> connections_{0};
  std::uint16_t port_ = 0;
  boost::asio::io_context io_;
  std::vector<std::shared_ptr<void>> keep_;
  std::vector<std::weak_ptr<boost::asio::ip::tcp::socket>> carried_;  // touched on the tap's thread only
  std::thread thread_;
};

}  // namespace zerran::testing
