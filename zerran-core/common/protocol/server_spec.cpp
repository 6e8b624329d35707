/*
 * Keeps the servers a client may use and hands them out in rotation. A picker asks the shared list
 * for a slot; the list asks that server's strategy whether it is still valid and drops it if not.
 * The chosen server then supplies a user. A server's users and the list have separate locks, and a
 * picker takes its own lock before the list's, an order that must hold.
 */
#include "zerran-core/common/protocol/server_spec.h"

#include <atomic>

#include "zerran-core/common/dice/dice.h"
#include "zerran-core/common/net/records.h"

namespace zerran::common::protocol {
namespace {

class AlwaysValidStrategy final : public ValidationStrategy {
 public:
  bool IsValid() const override { return true; }
  // Does nothing, so specs from NewServerSpecFromPB stay valid even after ServerSpec::Invalidate.
  void Invalidate() override {}
};

class TimeoutValidStrategy final : public ValidationStrategy {
 public:
  explicit TimeoutValidStrategy(std::chrono::system_clock::time_point until)
      : until_(until.time_since_epoch().count()) {}
  bool IsValid() const override {
    // The comparison is strict: at exactly until_ the server is already invalid. Relaxed order
    // suffices, as the tick count publishes no other data.
    return std::chrono::system_clock::now().time_since_epoch().count() < until_.load(std::memory_order_relaxed);
  }
  void Invalidate() override {
    until_.store(std::chrono::system_clock::time_point::min().time_since_epoch().count(), std::memory_order_relaxed);
  }

 private:
  std::atomic<std::chrono::system_clock::rep> until_;
};

}  // namespace

std::unique_ptr<ValidationStrategy> AlwaysValid() { return std::make_unique<AlwaysValidStrategy>(); }

std::unique_ptr<ValidationStrategy> BeforeTime(std::chrono::system_clock::time_point until) {
  return std::make_unique<TimeoutValidStrategy>(until);
}

ServerSpec::ServerSpec(net::Destination dest, std::unique_ptr<ValidationStrategy> valid, std::vector<MemoryUser> users)
    : dest_(std::move(dest)), valid_(std::move(valid)) {
  // Needs no lock, as the object is not shared yet. The first of several equal accounts is kept.
  for (auto& u : users) {
    if (!HasUserLocked(u)) users_.push_back(std::move(u));
  }
}

std::optional<MemoryUser> ServerSpec::PickUser() const {
  std::shared_lock lock(mu_);
  if (users_.empty()) return std::nullopt;
  return users_[static_cast<std::size_t>(dice::Roll(static_cast<int>(users_.size())))];
}

// Outside the constructor the caller must hold mu_, shared or exclusive. Users without an account
// match nothing, so they are not deduplicated.
bool ServerSpec::HasUserLocked(const MemoryUser& user) const {
  for (const auto& u : users_) {
    if (u.account && user.account && u.account->Equals(*user.account)) return true;
  }
  return false;
}

bool ServerSpec::HasUser(const MemoryUser& user) const {
  std::shared_lock lock(mu_);
  return HasUserLocked(user);
}

void ServerSpec::AddUser(MemoryUser user) {
  // Check and insert share one exclusive lock; otherwise two threads could both add the same
  // account.
  std::unique_lock lock(mu_);
  if (!HasUserLocked(user)) users_.push_back(std::move(user));
}

bool ServerSpec::IsValid() const { return valid_->IsValid(); }
void ServerSpec::Invalidate() { valid_->Invalidate(); }

Result<std::shared_ptr<ServerSpec>> NewServerSpecFromPB(const ServerEndpoint& endpoint) {
  std::vector<MemoryUser> users;
  users.reserve(static_cast<std::size_t>(endpoint.user_size()));
  for (const auto& u : endpoint.user()) {
    auto mu = ToMemoryUser(u);
    if (!mu) return unexpected(std::move(mu.error()));
    users.push_back(std::move(*mu));
  }
  auto dest = net::TCPDestination(net::AsAddress(endpoint.has_address() ? &endpoint.address() : nullptr),
                                  static_cast<net::Port>(endpoint.port()));
  return std::make_shared<ServerSpec>(std::move(dest), AlwaysValid(), std::move(users));
}

void ServerList::AddServer(std::shared_ptr<ServerSpec> server) {
  std::unique_lock lock(mu_);
  servers_.push_back(std::move(server));
}

std::uint32_t ServerList::Size() const {
  std::shared_lock lock(mu_);
  return static_cast<std::uint32_t>(servers_.size());
}

std::shared_ptr<ServerSpec> ServerList::GetServer(std::uint32_t index) {
  // Exclusive although this is a lookup, since invalid entries are removed on the way.
  std::unique_lock lock(mu_);
  while (index < servers_.size()) {
    if (servers_[index]->IsValid()) return servers_[index];
    // With A, an invalid B, and C at index 1, C moves into slot 1, the list shrinks to two and C
    // is tested next.
    if (index + 1 != servers_.size()) servers_[index] = std::move(servers_.back());
    servers_.pop_back();
  }
  return nullptr;
}

std::shared_ptr<ServerSpec> RoundRobinServerPicker::PickServer() {
  std::lock_guard lock(mu_);
  auto server = list_->GetServer(next_index_);
  if (!server) {
    next_index_ = 0;
    server = list_->GetServer(0);
  }
  next_index_ += 1;
  // Size is read after GetServer, which may have dropped entries. With three valid servers the
  // index runs 0, 1, 2, 0.
  if (next_index_ >= list_->Size()) next_index_ = 0;
  return server;
}

}  // namespace zerran::common::protocol
