/*
 * Tracks the sessions of one connection by ID and decides when each is over. A session leaves the
 * list when both its halves are done or when it is interrupted; the manager itself can be closed
 * while empty, or with its sessions taken out and cut. The list, the count and the closed flag
 * share one mutex, and once closed the manager takes no more sessions. A session refers to its
 * manager weakly, so it may outlive it.
 */
#include "zerran-core/common/mux/session.h"

#include <limits>
#include <mutex>

#include "zerran-core/common/common.h"
#include "zerran-core/common/mux/errors.h"

namespace zerran::common::mux {

void Session::Done(unsigned half) {
  const unsigned before = halves_done_.fetch_or(half, std::memory_order_acq_rel);
  // Removal falls to the call that completes the pair: kSent first finds 0 and returns, kReceived
  // then finds kSent and goes on. A half reported twice stops here.
  if ((before | half) != (kSent | kReceived) || (before & half) != 0) return;
  if (auto parent = parent_.lock()) parent->Remove(id);
}

void Session::SendingDone() {
  // A reader that can be closed is told that nothing more is wanted from it.
  (void)common::Close(*input);
  Done(kSent);
}

void Session::PeerDone() {
  (void)common::Close(*output);
  Done(kReceived);
}

void Session::Interrupt() {
  (void)common::Interrupt(*output);
  (void)common::Interrupt(*input);
  if (auto parent = parent_.lock()) parent->Remove(id);
}

std::shared_ptr<Session> SessionManager::Allocate(std::shared_ptr<buf::Reader> input,
                                                  std::shared_ptr<buf::Writer> output, TransferType type,
                                                  std::uint32_t log_id, const ClientStrategy& limits) {
  std::unique_lock lock(mu_);
  // IDs come from the count, which does not go down, so after 65535 sessions no ID is left even if
  // all have ended.
  if (closed_ || count_ >= std::numeric_limits<std::uint16_t>::max()) return nullptr;
  // Zero means no limit. With both limits at 8 and 8 sessions taken, ending one satisfies the
  // concurrency limit but not this one, which counts past sessions too.
  if (limits.max_connection > 0 && count_ >= limits.max_connection) return nullptr;
  if (limits.max_concurrency > 0 && sessions_.size() >= limits.max_concurrency) return nullptr;
  ++count_;
  auto s = std::make_shared<Session>(static_cast<std::uint16_t>(count_), std::move(input), std::move(output), type,
                                     log_id);
  s->parent_ = weak_from_this();
  sessions_[s->id] = s;
  return s;
}

void SessionManager::Add(const std::shared_ptr<Session>& session) {
  std::unique_lock lock(mu_);
  if (closed_) return;
  ++count_;
  session->parent_ = weak_from_this();
  sessions_[session->id] = session;
}

std::shared_ptr<Session> SessionManager::Get(std::uint16_t id) const {
  std::shared_lock lock(mu_);
  auto it = sessions_.find(id);
  return it == sessions_.end() ? nullptr : it->second;
}

void SessionManager::Remove(std::uint16_t id) {
  std::unique_lock lock(mu_);
  sessions_.erase(id);
}

std::size_t SessionManager::Size() const {
  std::shared_lock lock(mu_);
  return sessions_.size();
}

std::uint32_t SessionManager::Count() const {
  std::shared_lock lock(mu_);
  return count_;
}

bool SessionManager::CloseIfNoSession() {
  std::unique_lock lock(mu_);
  if (closed_) return true;
  // Checked and closed under one lock, so Allocate cannot add a session in between.
  if (!sessions_.empty()) return false;
  closed_ = true;
  return true;
}

std::unordered_map<std::uint16_t, std::shared_ptr<Session>> SessionManager::TakeAll() {
  std::unique_lock lock(mu_);
  closed_ = true;
  // Leaves an empty map, so a second Close or Interrupt finds no session to end.
  return std::exchange(sessions_, {});
}

// The ends are closed outside the lock: closing a pipe wakes its waiters, which may come back here.
void SessionManager::Close() {
  for (auto& [id, s] : TakeAll()) {
    (void)common::Close(*s->output);
    (void)common::Close(*s->input);
  }
}

void SessionManager::Interrupt(const Error& cause) {
  for (auto& [id, s] : TakeAll()) {
    NewError("session ", id, " ends with its connection").Base(Error(cause)).AtInfo().WriteToLog(s->log_id);
    (void)common::Interrupt(*s->output);
    (void)common::Interrupt(*s->input);
  }
}

bool SessionManager::Closed() const {
  std::shared_lock lock(mu_);
  return closed_;
}

}  // namespace zerran::common::mux
