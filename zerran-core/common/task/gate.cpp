/*
 * Keeps count of running coroutines in a tree of gates so that an owner can cancel them and wait
 * for their end. Spawn registers a session in its own gate and counts it in each gate above; the
 * completion handler undoes both and wakes waiters when a count reaches zero. Close marks the
 * gate, posts the cancel actions and then descends to the children. Children are held weakly and
 * parents strongly, so a gate outlives the gates below it.
 */
#include "zerran-core/common/task/gate.h"

#include <exception>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

#include "zerran-core/common/errors/errors.h"
#include "zerran-core/common/session/context.h"
#include "zerran-core/common/task/errors.h"

namespace zerran::common::task {
namespace {

const ContextKey<Gate> kGateKey{"gate"};

void LogEscaped(const std::exception_ptr& e, std::uint32_t session_id) {
  // A null pointer means the coroutine returned normally, and nothing is logged.
  if (e) NewError("session ended by an exception: ", ExceptionText(e)).AtError().WriteToLog(session_id);
}

}  // namespace

std::shared_ptr<Gate> Gate::New(std::shared_ptr<Gate> parent) {
  std::shared_ptr<Gate> gate(new Gate(parent));
  if (parent) {
    // Linking the child and copying closed_ under one lock leaves no gap in which a closing parent
    // could miss the new gate.
    std::lock_guard lock(parent->mu_);
    parent->children_.push_back(gate);
    // A gate made under a closed one is closed from the start.
    gate->closed_ = parent->closed_;
  }
  return gate;
}

// Counts the session in every gate above this one; this gate counts it under its own lock, where
// the session is registered, so that a Wait never sees it missing.
void Gate::Started() {
  for (Gate* g = parent_.get(); g != nullptr; g = g->parent_.get()) {
    std::lock_guard lock(g->mu_);
    ++g->running_;
  }
}

void Gate::Ended(std::uint64_t id) {
  // Locks are taken one gate at a time on the way up, never nested, so this cannot deadlock with a
  // Close going down.
  for (Gate* g = this; g != nullptr; g = g->parent_.get()) {
    std::lock_guard lock(g->mu_);
    if (g == this) sessions_.erase(id);
    if (--g->running_ == 0) g->idle_.notify_all();
  }
}

bool Gate::Spawn(const boost::asio::any_io_executor& executor, boost::asio::awaitable<void> work, Cancel cancel,
                 std::uint32_t session_id) {
  std::uint64_t id = 0;
  {
    std::lock_guard lock(mu_);
    if (!closed_) {
      // Ids start at 1, which leaves 0 to mean that the gate was closed.
      id = ++next_id_;
      sessions_.emplace(id, Session{executor, cancel});
      ++running_;
    }
  }
  if (id == 0) {
    if (cancel) boost::asio::post(executor, std::move(cancel));
    return false;
  }
  Started();
  // Holding self keeps this gate, and through parent_ those above, alive until the session ends.
  // The exception is logged before Ended, so it is written before a Wait can return.
  boost::asio::co_spawn(executor, std::move(work), [self = shared_from_this(), id, session_id](std::exception_ptr e) {
    LogEscaped(e, session_id);
    self->Ended(id);
  });
  return true;
}

void Gate::Close() {
  std::vector<Session> sessions;
  std::vector<std::shared_ptr<Gate>> children;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    for (auto& [id, s] : sessions_) {
      // The action is taken out but the session stays registered until its coroutine ends, so a
      // second Close does not cancel twice and Wait still counts it.
      if (s.cancel) sessions.push_back({s.executor, std::exchange(s.cancel, nullptr)});
    }
    for (auto& weak : children_) {
      if (auto child = weak.lock()) children.push_back(std::move(child));
    }
    children_.clear();
  }
  // Sockets are touched only on their own thread; pipes would not mind, but one rule is simpler.
  for (auto& s : sessions) boost::asio::post(s.executor, std::move(s.cancel));
  for (auto& child : children) child->Close();
}

bool Gate::Wait(std::chrono::steady_clock::duration limit) {
  std::unique_lock lock(mu_);
  // The condition is tested before blocking, so an idle gate answers true even with a zero limit.
  return idle_.wait_for(lock, limit, [this] { return running_ == 0; });
}

bool Gate::Closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

std::size_t Gate::Running() const {
  std::lock_guard lock(mu_);
  return running_;
}

Context ContextWithGate(const Context& ctx, std::shared_ptr<Gate> gate) { return ctx.With(kGateKey, std::move(gate)); }

std::shared_ptr<Gate> GateFromContext(const Context& ctx) { return ctx.GetShared(kGateKey); }

bool Spawn(const Context& ctx, const boost::asio::any_io_executor& executor, boost::asio::awaitable<void> work,
           Gate::Cancel cancel) {
  const auto session_id = session::ExportIDToError(ctx);
  if (auto gate = GateFromContext(ctx)) return gate->Spawn(executor, std::move(work), std::move(cancel), session_id);
  // Without a gate the cancel action is dropped unused.
  boost::asio::co_spawn(executor, std::move(work), [session_id](std::exception_ptr e) { LogEscaped(e, session_id); });
  return true;
}

}  // namespace zerran::common::task
