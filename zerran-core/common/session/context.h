#pragma once
// The session records in a request context. Each setter returns the context with one more frame;
// each getter gives the nearest frame's value, or nothing (0, false) when there is none. Records
// are shared, so a part that extends one in place is seen by everyone holding the context.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "zerran-core/common/context/context.h"
#include "zerran-core/common/errors/errors.h"
#include "zerran-core/common/session/session.h"

namespace zerran::common::session {

[[nodiscard]] Context ContextWithID(const Context& ctx, ID id);
ID IDFromContext(const Context& ctx);

[[nodiscard]] Context ContextWithInbound(const Context& ctx, std::shared_ptr<Inbound> inbound);
std::shared_ptr<Inbound> InboundFromContext(const Context& ctx);

[[nodiscard]] Context ContextWithOutbound(const Context& ctx, std::shared_ptr<Outbound> outbound);
std::shared_ptr<Outbound> OutboundFromContext(const Context& ctx);

[[nodiscard]] Context ContextWithContent(const Context& ctx, std::shared_ptr<Content> content);
std::shared_ptr<Content> ContentFromContext(const Context& ctx);

[[nodiscard]] Context ContextWithMuxPrefered(const Context& ctx, bool forced);
bool MuxPreferedFromContext(const Context& ctx);

[[nodiscard]] Context ContextWithSockopt(const Context& ctx, std::shared_ptr<Sockopt> sockopt);
std::shared_ptr<Sockopt> SockoptFromContext(const Context& ctx);

[[nodiscard]] Context ContextWithTrackedRequestErrorFeedback(const Context& ctx,
                                                             std::shared_ptr<TrackedRequestErrorFeedback> feedback);
// Hands the error to the context's feedback, if it has one.
void SubmitOutboundErrorToOriginator(const Context& ctx, const Error& err);

// Set an attribute of the context's Content, attaching an empty Content first when there is
// none; use the returned context afterwards.
[[nodiscard]] Context SetForcedOutboundTagToContext(const Context& ctx, std::string tag);
[[nodiscard]] Context SetTransportLayerProxyTagToContext(const Context& ctx, std::string tag);
// The attribute, "" when there is no Content or no such attribute.
std::string GetForcedOutboundTagFromContext(const Context& ctx);
std::string GetTransportLayerProxyTagFromContext(const Context& ctx);

// The context's session ID for Error::WriteToLog (0 when none), so that every log line of one
// connection carries it: err.WriteToLog(ExportIDToError(ctx)).
inline std::uint32_t ExportIDToError(const Context& ctx) { return IDFromContext(ctx); }

}  // namespace zerran::common::session
