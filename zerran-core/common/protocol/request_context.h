#pragma once
// A decoded request header carried in the request context, so that whoever answers on behalf of
// a dispatch (the SOCKS datagram relay writing replies back) finds what the client asked for.
#include <memory>

#include "zerran-core/common/context/context.h"
#include "zerran-core/common/protocol/headers.h"

namespace zerran::common::protocol {

[[nodiscard]] Context ContextWithRequestHeader(const Context& ctx, std::shared_ptr<RequestHeader> header);
// nullptr when the context carries none.
std::shared_ptr<RequestHeader> RequestHeaderFromContext(const Context& ctx);

}  // namespace zerran::common::protocol
