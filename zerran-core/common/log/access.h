#pragma once
// The access line of an accepted request, attached to its context for the dispatcher to record.
#include <memory>
#include <string_view>

#include "zerran-core/common/log/log.h"
#include "zerran-core/common/serial/string.h"

namespace zerran::common::log {

// Made only when an access log is kept, and only then are `from` and `to` turned into text;
// otherwise the context goes on as it was.
template <typename From, typename To>
[[nodiscard]] Context ContextWithAccepted(const Context& ctx, const From& from, const To& to,
                                          std::string_view email = {}) {
  if (!AccessEnabled()) return ctx;
  auto access = std::make_shared<AccessMessage>();
  access->from = serial::ToString(from);
  access->to = serial::ToString(to);
  access->status = kAccepted;
  access->email = email;
  return ContextWithAccessMessage(ctx, std::move(access));
}

}  // namespace zerran::common::log
