#pragma once
// The creator registry: configuration record type -> the function that makes its component.
// Components register from a static initialiser of their own unit, before any engine exists:
//   const bool registered = common::RegisterConfig<Config>(&New);
#include <functional>
#include <memory>
#include <string>

#include "zerran-core/common/common.h"
#include "zerran-core/common/context/context.h"
#include "zerran-core/common/errors/errors.h"

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace zerran::common {

using ObjectPtr = std::shared_ptr<Object>;
using Creator = std::function<Result<ObjectPtr>(const Context&, const google::protobuf::Message&)>;

// Fails with "<type> is already registered" when the type has a creator.
Result<void> RegisterConfig(const std::string& type_name, Creator creator);
// "<type> is not registered" when nothing can make the record.
Result<ObjectPtr> CreateObject(const Context& ctx, const google::protobuf::Message& config);

[[noreturn]] void FatalRegistration(const Error& err);

// Typed form for static initialisers; a duplicate is a programming error and aborts.
template <typename Config, typename F>
bool RegisterConfig(F create) {
  auto r = RegisterConfig(Config::descriptor()->full_name(),
                          [create](const Context& ctx, const google::protobuf::Message& m) -> Result<ObjectPtr> {
                            auto made = create(ctx, static_cast<const Config&>(m));
                            if (!made) return unexpected(std::move(made.error()));
                            return ObjectPtr(std::move(*made));
                          });
  if (!r) FatalRegistration(r.error());
  return true;
}

}  // namespace zerran::common
