#pragma once
// One multiplexed connection on the client side: requests become sessions on it until it is full,
// one task reads the answers' frames, and a monitor closes the connection once it has stayed idle
// and empty, or tears everything down when the connection under it ends.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/any_io_executor.hpp>

#include "zerran-core/common/context/context.h"
#include "zerran-core/common/mux/session.h"
#include "zerran-core/common/signal/done/done.h"
#include "zerran-core/transport/link.h"

namespace zerran::common::mux {

class ClientWorker : public std::enable_shared_from_this<ClientWorker> {
 public:
  static constexpr std::chrono::seconds kIdleCheck{16};
  static constexpr std::chrono::milliseconds kFirstPayloadWait{100};

  // `link` is the connection's side: its reader gives the peer's frames, its writer takes ours.
  // Starts the frame reader and the monitor on `executor`, in the gate of `ctx`.
  static std::shared_ptr<ClientWorker> New(const Context& ctx, const boost::asio::any_io_executor& executor,
                                           transport::Link link, ClientStrategy strategy);

  // Takes the request as a new session unless the worker is full or closed. Its input is sent from
  // a task of its own on `executor`, in the gate of `ctx` (the request's).
  bool Dispatch(const Context& ctx, const boost::asio::any_io_executor& executor, transport::Link link);

  // Closed, closing (no session may be added any more), or at its concurrency limit.
  bool IsFull() const;
  bool Closed() const { return done_->Done(); }
  std::size_t ActiveConnections() const { return sessions_->Size(); }

  // Ends the worker: its sessions are cut with `cause`, its connection is closed.
  void End(Error cause);

 private:
  ClientWorker(transport::Link link, ClientStrategy strategy);
  static boost::asio::awaitable<void> FetchOutput(std::shared_ptr<ClientWorker> self);
  static boost::asio::awaitable<void> Monitor(std::shared_ptr<ClientWorker> self);
  Error Cause() const;

  transport::Link link_;
  ClientStrategy strategy_;
  std::shared_ptr<SessionManager> sessions_ = SessionManager::New();
  std::shared_ptr<signal::done::Instance> done_ = signal::done::New();
  mutable std::mutex mu_;
  std::optional<Error> cause_;  // why the connection ended, first reason wins
};

}  // namespace zerran::common::mux
