/*
 * Closes a chain of objects, skipping null members and carrying on past a failure, so that later
 * members still get closed.
 */
#include "zerran-core/common/common.h"

namespace zerran::common {

Result<void> ChainedClosable::Close() {
  std::vector<std::optional<Error>> errs;
  for (const auto& m : members_) {
    if (!m) continue;
    if (auto r = m->Close(); !r) errs.push_back(std::move(r.error()));
  }
  if (auto combined = errors::Combine(std::move(errs))) return unexpected(std::move(*combined));
  return {};
}

}  // namespace zerran::common
