#pragma once
// The client side as an outbound handler uses it: each request becomes a session on a worker's
// connection, and a new worker runs the handler's own protocol to the fixed mux destination.
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "zerran-core/common/context/context.h"
#include "zerran-core/common/mux/destination.h"
#include "zerran-core/common/mux/picker.h"
#include "zerran-core/transport/link.h"

namespace zerran::transport::internet {
class Dialer;
}
namespace zerran::proxy {
class Outbound;
}

namespace zerran::common::mux {

// Opens each worker's connection by running `proxy` over a pair of pipes to tcp:v1.mux.cool:9527,
// dialing through `dialer` (held weakly: the handler owns this factory).
class DialingWorkerFactory final : public WorkerFactory {
 public:
  static constexpr std::int32_t kPipeLimit = 64 * 1024;

  DialingWorkerFactory(Context ctx, std::shared_ptr<proxy::Outbound> proxy,
                       std::weak_ptr<transport::internet::Dialer> dialer, ClientStrategy strategy)
      : ctx_(std::move(ctx)), proxy_(std::move(proxy)), dialer_(std::move(dialer)), strategy_(strategy) {}
  Result<std::shared_ptr<ClientWorker>> Create(const boost::asio::any_io_executor& executor) override;

 private:
  Context ctx_;
  std::shared_ptr<proxy::Outbound> proxy_;
  std::weak_ptr<transport::internet::Dialer> dialer_;
  ClientStrategy strategy_;
};

class ClientManager {
 public:
  static constexpr int kMaxPickAttempts = 16;

  ClientManager(bool enabled, std::shared_ptr<WorkerFactory> factory)
      : enabled_(enabled), picker_(std::move(factory)) {}

  bool Enabled() const { return enabled_; }
  // Hands the request to the first worker that takes it; the session then runs on its own.
  // "unable to find an available mux client" when none does after 16 tries.
  boost::asio::awaitable<Result<void>> Dispatch(Context ctx, transport::Link link);
  void Close() { picker_.Close(); }
  std::size_t Workers() const { return picker_.Workers(); }

 private:
  bool enabled_;
  IncrementalWorkerPicker picker_;
};

}  // namespace zerran::common::mux
