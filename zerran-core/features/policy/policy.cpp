/*
 * Turns the buffer size setting into a byte limit and carries a per-request policy in the context.
 * A policy stored in the context wins; otherwise the process default applies, which also fills the
 * default session.
 */
#include "zerran-core/features/policy/policy.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "zerran-core/common/platform/env.h"

namespace zerran::features::policy {

std::int32_t BufferSizeFromEnv(const char* value) {
  constexpr std::int32_t kDefault = 512 * 1024;
  if (value == nullptr) return kDefault;
  std::int32_t mib = 0;
  const char* end = value + std::strlen(value);
  auto [ptr, ec] = std::from_chars(value, end, mib);
  // The whole text must be a number: "4" gives 4194304 bytes, while "4x" stops before the end and
  // gives the default.
  if (ec != std::errc() || ptr != end) return kDefault;
  if (mib == 0) return -1;
  // A size beyond what the 32-bit limit holds is taken as the largest limit, not a wrapped one.
  const std::int64_t bytes = std::int64_t{mib} * 1024 * 1024;
  // For example, 2048 MiB is 2147483648 bytes, one too many, and becomes 2147483647.
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(bytes, INT32_MIN, INT32_MAX));
}

std::int32_t DefaultBufferSize() {
  // Computed on the first call only; later changes to the environment have no effect.
  static const std::int32_t size = [] {
    auto v = common::platform::EnvFlag("zerran.ray.buffer.size");
    return BufferSizeFromEnv(v ? v->c_str() : nullptr);
  }();
  return size;
}

namespace {

const zerran::common::ContextKey<BufferPolicy> kBufferPolicyKey{"policy.buffer"};

}  // namespace

zerran::common::Context ContextWithBufferPolicy(const zerran::common::Context& ctx, BufferPolicy policy) {
  return ctx.With(kBufferPolicyKey, std::make_shared<BufferPolicy>(policy));
}

BufferPolicy BufferPolicyFromContext(const zerran::common::Context& ctx) {
  if (const BufferPolicy* p = ctx.Get(kBufferPolicyKey)) return *p;
  return BufferPolicy{DefaultBufferSize()};
}

Session SessionDefault() {
  using std::chrono::seconds;
  Session s;
  // Filled by position, so the values must follow the field order of Timeout.
  s.Timeouts = {seconds(60), seconds(300), seconds(1), seconds(1)};
  s.Buffer.PerConnection = DefaultBufferSize();
  return s;
}

}  // namespace zerran::features::policy
