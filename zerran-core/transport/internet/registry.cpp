/*
 * Keeps three name-keyed tables, one each for dial functions, listen functions and settings
 * creators, behind free functions. Registering moves the name and the function into a table;
 * finding hands back a pointer into it. CreateTransportConfig goes one step further: it runs the
 * creator it found and hands the result over as a SettingsPtr.
 */
#include "zerran-core/transport/internet/registry.h"

#include <map>
#include <mutex>

#include <google/protobuf/message.h>

#include "zerran-core/common/registry/registry.h"
#include "zerran-core/transport/internet/errors.h"

namespace zerran::transport::internet {
namespace {

// Filled by static initialisers and read-only once the engine runs; the lock only guards the
// start-up phase, where units of several libraries may register in any order.
template <typename Value>
class Table {
 public:
  void Add(std::string name, Value value, const char* what_before, const char* what_after) {
    std::lock_guard lock(mu_);
    auto [it, inserted] = map_.try_emplace(std::move(name), std::move(value));
    // The first entry stays in place. The message takes the name from the map's key, as in "tcp
    // dialer already registered", because the parameter was passed on with std::move.
    if (!inserted) common::FatalRegistration(NewError(what_before, it->first, what_after));
  }
  const Value* Find(std::string_view name) const {
    std::lock_guard lock(mu_);
    auto it = map_.find(name);
    // The pointer outlives the lock: map nodes stay put when others are inserted, and this class
    // erases nothing.
    return it == map_.end() ? nullptr : &it->second;
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, Value, std::less<>> map_;
};

// Built on the first call, so a static initialiser in another unit can register before this unit's
// own statics are set up.
Table<DialFunc>& Dialers() {
  static Table<DialFunc> table;
  return table;
}
Table<ListenFunc>& Listeners() {
  static Table<ListenFunc> table;
  return table;
}
Table<ConfigCreator>& Creators() {
  static Table<ConfigCreator> table;
  return table;
}

}  // namespace

bool RegisterTransportDialer(std::string name, DialFunc dial) {
  Dialers().Add(std::move(name), std::move(dial), "", " dialer already registered");
  return true;
}

bool RegisterTransportListener(std::string name, ListenFunc listen) {
  Listeners().Add(std::move(name), std::move(listen), "", " listener already registered.");
  return true;
}

bool RegisterProtocolConfigCreator(std::string name, ConfigCreator create) {
  Creators().Add(std::move(name), std::move(create), "protocol ", " is already registered");
  return true;
}

const DialFunc* FindTransportDialer(std::string_view name) { return Dialers().Find(name); }

const ListenFunc* FindTransportListener(std::string_view name) { return Listeners().Find(name); }

Result<SettingsPtr> CreateTransportConfig(std::string_view name) {
  const ConfigCreator* create = Creators().Find(name);
  if (create == nullptr) return unexpected(NewError("unknown transport protocol: ", name));
  return SettingsPtr((*create)());
}

}  // namespace zerran::transport::internet
