/*
 * Keeps one process-wide map from a protobuf message's full type name to the function that builds
 * its component. CreateObject takes its key from the config's own descriptor, so it finds the
 * creator that the typed RegisterConfig stored under the same name.
 */
#include "zerran-core/common/registry/registry.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <cstdio>
#include <cstdlib>
#include <unordered_map>

namespace zerran::common {
namespace {

inline constexpr errors::Origin NewError{"common"};

// Filled by static initialisers on one thread, only read afterwards.
std::unordered_map<std::string, Creator>& Creators() {
  // Built on first use, because registrations come from static initialisers of other units, whose
  // order is not fixed.
  static std::unordered_map<std::string, Creator> creators;
  return creators;
}

}  // namespace

Result<void> RegisterConfig(const std::string& type_name, Creator creator) {
  // When the name is taken, try_emplace keeps the first creator.
  auto [it, inserted] = Creators().try_emplace(type_name, std::move(creator));
  if (!inserted) return unexpected(NewError(type_name, " is already registered").AtError());
  return {};
}

Result<ObjectPtr> CreateObject(const Context& ctx, const google::protobuf::Message& config) {
  const std::string& name = config.GetDescriptor()->full_name();
  auto it = Creators().find(name);
  if (it == Creators().end()) return unexpected(NewError(name, " is not registered").AtError());
  return it->second(ctx, config);
}

void FatalRegistration(const Error& err) {
  std::fprintf(stderr, "fatal: %s\n", err.Text().c_str());
  std::abort();
}

}  // namespace zerran::common
