#pragma once
// Servers of a client protocol with their users, the list of them an outbound keeps, and the
// round-robin choice between them.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <vector>

#include "zerran-core/common/errors/errors.h"
#include "zerran-core/common/net/destination.h"
#include "zerran-core/common/protocol/server_spec.pb.h"
#include "zerran-core/common/protocol/user.h"

namespace zerran::common::protocol {

using ServerEndpoint = ::zerran::core::common::protocol::ServerEndpoint;

class ValidationStrategy {
 public:
  virtual ~ValidationStrategy() = default;
  virtual bool IsValid() const = 0;
  virtual void Invalidate() = 0;
};

std::unique_ptr<ValidationStrategy> AlwaysValid();
// Valid until the given time; Invalidate ends it at once.
std::unique_ptr<ValidationStrategy> BeforeTime(std::chrono::system_clock::time_point until);

class ServerSpec {
 public:
  ServerSpec(net::Destination dest, std::unique_ptr<ValidationStrategy> valid, std::vector<MemoryUser> users = {});

  net::Destination Destination() const { return dest_; }
  // None without users, the only one when there is one, else one chosen at random.
  std::optional<MemoryUser> PickUser() const;
  // Whether a user's account equals the given user's account.
  bool HasUser(const MemoryUser& user) const;
  // Adds the user unless HasUser.
  void AddUser(MemoryUser user);
  bool IsValid() const;
  void Invalidate();

 private:
  bool HasUserLocked(const MemoryUser& user) const;

  const net::Destination dest_;
  mutable std::shared_mutex mu_;
  std::vector<MemoryUser> users_;
  std::unique_ptr<ValidationStrategy> valid_;
};

// A TCP spec for the endpoint, always valid, with every user converted (the first failure is
// returned).
Result<std::shared_ptr<ServerSpec>> NewServerSpecFromPB(const ServerEndpoint& endpoint);

class ServerList {
 public:
  void AddServer(std::shared_ptr<ServerSpec> server);
  std::uint32_t Size() const;
  // The server at index when it is valid. An invalid one met there is dropped (the last server
  // takes its slot) and the slot is looked at again; none once index reaches the end.
  std::shared_ptr<ServerSpec> GetServer(std::uint32_t index);

 private:
  mutable std::shared_mutex mu_;
  std::vector<std::shared_ptr<ServerSpec>> servers_;
};

class ServerPicker {
 public:
  virtual ~ServerPicker() = default;
  virtual std::shared_ptr<ServerSpec> PickServer() = 0;
};

class RoundRobinServerPicker final : public ServerPicker {
 public:
  explicit RoundRobinServerPicker(std::shared_ptr<ServerList> list) : list_(std::move(list)) {}
  // None only when the list is empty.
  std::shared_ptr<ServerSpec> PickServer() override;

 private:
  std::shared_ptr<ServerList> list_;
  std::mutex mu_;
  std::uint32_t next_index_ = 0;
};

}  // namespace zerran::common::protocol
