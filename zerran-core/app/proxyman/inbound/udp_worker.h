#pragma once
// The worker of a UDP port: datagrams are grouped into peers by (source, original destination);
// each new peer is served by the proxy in a coroutine of its own, as if it were a connection.
// Peers silent for more than 8 seconds are retired by a check every 16 seconds.
#include <chrono>
#include <map>
#include <mutex>

#include "zerran-core/app/proxyman/inbound/worker.h"

namespace zerran::common::task {
class Periodic;
}
namespace zerran::transport::internet::udp {
class Hub;
struct Packet;
}  // namespace zerran::transport::internet::udp

namespace zerran::app::proxyman::inbound {

class UDPConn;

class UDPWorker final : public Worker, public std::enable_shared_from_this<UDPWorker> {
 public:
  explicit UDPWorker(WorkerSettings settings) : s_(std::move(settings)) {}

  static constexpr std::chrono::seconds kCheckInterval{16};
  static constexpr std::int64_t kIdleSeconds = 8;

  Result<void> Start() override;
  Result<void> Close() override;
  common::net::Port Port() const override { return s_.port; }
  std::shared_ptr<proxy::Inbound> Proxy() const override { return s_.proxy; }

  // Retires peers idle for more than kIdleSeconds; "no more connections. stopping..." when there
  // are none left to watch (which stops the check until a new peer starts it).
  Result<void> Clean();
  std::size_t ActivePeers();

 private:
  struct ConnID {
    common::net::Destination src;
    common::net::Destination dest;
    bool operator<(const ConnID& o) const;
  };

  boost::asio::awaitable<void> Loop(std::shared_ptr<transport::internet::udp::Hub> hub);
  boost::asio::awaitable<void> Callback(transport::internet::udp::Packet packet);
  boost::asio::awaitable<void> Serve(ConnID id, std::shared_ptr<UDPConn> conn);
  void Retire(const ConnID& id, const std::shared_ptr<UDPConn>& conn);

  const WorkerSettings s_;
  std::mutex mu_;
  std::shared_ptr<transport::internet::udp::Hub> hub_;
  std::shared_ptr<common::task::Periodic> checker_;
  std::map<ConnID, std::shared_ptr<UDPConn>> active_conn_;
};

}  // namespace zerran::app::proxyman::inbound
