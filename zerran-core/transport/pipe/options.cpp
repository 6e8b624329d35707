/*
 * Turns a list of options into a pipe with its two ends. Each option edits the same Options value
 * before the Pipe copies it, so a later one wins: WithSizeLimit(512) followed by
 * WithoutSizeLimit() leaves -1.
 */
#include "zerran-core/transport/pipe/impl.h"

#include "zerran-core/features/policy/policy.h"

namespace zerran::transport::pipe {

Option WithSizeLimit(std::int32_t limit) {
  return [limit](Options& o) { o.limit = limit; };
}

Option WithoutSizeLimit() {
  return [](Options& o) { o.limit = -1; };
}

Option DiscardOverflow() {
  return [](Options& o) { o.discard_overflow = true; };
}

// The session's buffer policy when the handler put one in the context, else the process default.
std::int32_t PerConnectionBufferSize(const common::Context& ctx) {
  return features::policy::BufferPolicyFromContext(ctx).PerConnection;
}

Option OptionsFromContext(const common::Context& ctx) {
  const std::int32_t size = PerConnectionBufferSize(ctx);
  // Zero is a real limit: one write fits an empty pipe, the next must wait for a read.
  return size >= 0 ? WithSizeLimit(size) : WithoutSizeLimit();
}

Ends New(const std::vector<Option>& options) {
  Options o;
  for (const auto& option : options) option(o);
  auto pipe = std::make_shared<Pipe>(o);
  return {std::make_shared<Reader>(pipe), std::make_shared<Writer>(pipe)};
}

}  // namespace zerran::transport::pipe
