/*
 * Stores a shared request header in a context and reads it back; both functions must use the same
 * key, or the lookup would miss the entry.
 */
#include "zerran-core/common/protocol/request_context.h"

namespace zerran::common::protocol {
namespace {

constexpr ContextKey<RequestHeader> kRequestHeaderKey{"protocol.RequestHeader"};

}  // namespace

Context ContextWithRequestHeader(const Context& ctx, std::shared_ptr<RequestHeader> header) {
  return ctx.With(kRequestHeaderKey, std::move(header));
}

std::shared_ptr<RequestHeader> RequestHeaderFromContext(const Context& ctx) { return ctx.GetShared(kRequestHeaderKey); }

}  // namespace zerran::common::protocol
