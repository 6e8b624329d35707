#pragma once
// The worker of a stream listener: TCP on an address and port, or a UNIX socket (port 0). Each
// accepted connection is served by the proxy in a coroutine of its own.
#include "zerran-core/app/proxyman/inbound/worker.h"
#include "zerran-core/common/net/system.h"
#include "zerran-core/transport/internet/listener.h"

namespace zerran::app::proxyman::inbound {

class StreamWorker final : public Worker, public std::enable_shared_from_this<StreamWorker> {
 public:
  enum class Kind { kTCP, kUnix };
  StreamWorker(Kind kind, WorkerSettings settings) : kind_(kind), s_(std::move(settings)) {}

  Result<void> Start() override;
  Result<void> Close() override;
  common::net::Port Port() const override { return s_.port; }
  std::shared_ptr<proxy::Inbound> Proxy() const override { return s_.proxy; }
  bool ListensOn(const common::net::Destination& dest) const override {
    return kind_ == Kind::kTCP && common::net::ReachesListener(dest, s_.address, s_.port);
  }

 private:
  // Serves one accepted connection, holding the worker while it runs; a worker already gone only
  // closes it. One coroutine, so that an open connection waits in one frame here, not two.
  static boost::asio::awaitable<void> Callback(std::shared_ptr<StreamWorker> self, common::Context conn_ctx,
                                               transport::internet::ConnectionPtr conn);

  const Kind kind_;
  const WorkerSettings s_;
  std::mutex mu_;
  transport::internet::ListenerPtr hub_;
};

}  // namespace zerran::app::proxyman::inbound
