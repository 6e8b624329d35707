/*
 * Stores session records as frames of an immutable-style request context and reads them back by
 * private key. A setter leaves its argument as it was, so a record is visible only through the
 * returned context and those derived from it. The two tag functions differ: they keep their
 * strings as attributes inside the shared Content record, going through the helpers below.
 */
#include "zerran-core/common/session/context.h"

namespace zerran::common::session {
namespace {

// Private keys: only the functions below reach these frames.
constexpr ContextKey<ID> kIDKey{"session.ID"};
constexpr ContextKey<Inbound> kInboundKey{"session.Inbound"};
constexpr ContextKey<Outbound> kOutboundKey{"session.Outbound"};
constexpr ContextKey<Content> kContentKey{"session.Content"};
constexpr ContextKey<bool> kMuxPreferedKey{"session.MuxPrefered"};
constexpr ContextKey<Sockopt> kSockoptKey{"session.Sockopt"};
constexpr ContextKey<TrackedRequestErrorFeedback> kTrackedErrorKey{"session.TrackedRequestErrorFeedback"};

constexpr std::string_view kForcedOutboundTag = "forcedOutboundTag";
constexpr std::string_view kTransportLayerOutgoingTag = "transportLayerOutgoingTag";

// With a Content already in ctx, the attribute is written into that shared object and the result
// carries no new frame. Without one, only the returned context has it: setting a tag to "a" then
// reads "a" through the result and still "" through ctx.
Context SetContentAttribute(const Context& ctx, std::string_view name, std::string value) {
  Context out = ctx;
  auto content = ContentFromContext(ctx);
  if (!content) {
    content = std::make_shared<Content>();
    // The pointer is copied, not moved: the new frame and the local variable share one Content, so
    // the write below shows through out.
    out = ContextWithContent(ctx, content);
  }
  content->SetAttribute(std::string(name), std::move(value));
  return out;
}

std::string ContentAttribute(const Context& ctx, std::string_view name) {
  const Content* content = ctx.Get(kContentKey);
  // An attribute set to "" reads the same as one never set.
  return content == nullptr ? std::string() : content->Attribute(name);
}

}  // namespace

Context ContextWithID(const Context& ctx, ID id) { return ctx.With(kIDKey, std::make_shared<ID>(id)); }
ID IDFromContext(const Context& ctx) {
  const ID* id = ctx.Get(kIDKey);
  // NewID never gives 0, so 0 can stand for a missing ID.
  return id == nullptr ? 0 : *id;
}

Context ContextWithInbound(const Context& ctx, std::shared_ptr<Inbound> inbound) {
  return ctx.With(kInboundKey, std::move(inbound));
}
// The caller shares ownership, so the record stays alive even if the context goes first; null when
// there is no frame.
std::shared_ptr<Inbound> InboundFromContext(const Context& ctx) { return ctx.GetShared(kInboundKey); }

Context ContextWithOutbound(const Context& ctx, std::shared_ptr<Outbound> outbound) {
  return ctx.With(kOutboundKey, std::move(outbound));
}
std::shared_ptr<Outbound> OutboundFromContext(const Context& ctx) { return ctx.GetShared(kOutboundKey); }

Context ContextWithContent(const Context& ctx, std::shared_ptr<Content> content) {
  return ctx.With(kContentKey, std::move(content));
}
std::shared_ptr<Content> ContentFromContext(const Context& ctx) { return ctx.GetShared(kContentKey); }

Context ContextWithMuxPrefered(const Context& ctx, bool forced) {
  return ctx.With(kMuxPreferedKey, std::make_shared<bool>(forced));
}
bool MuxPreferedFromContext(const Context& ctx) {
  const bool* forced = ctx.Get(kMuxPreferedKey);
  // The nearest frame decides, so an inner false overrides an outer true.
  return forced != nullptr && *forced;
}

Context ContextWithSockopt(const Context& ctx, std::shared_ptr<Sockopt> sockopt) {
  return ctx.With(kSockoptKey, std::move(sockopt));
}
std::shared_ptr<Sockopt> SockoptFromContext(const Context& ctx) { return ctx.GetShared(kSockoptKey); }

Context ContextWithTrackedRequestErrorFeedback(const Context& ctx,
                                               std::shared_ptr<TrackedRequestErrorFeedback> feedback) {
  return ctx.With(kTrackedErrorKey, std::move(feedback));
}
void SubmitOutboundErrorToOriginator(const Context& ctx, const Error& err) {
  // Without a feedback in the context the error goes no further from here.
  if (auto* feedback = ctx.Get(kTrackedErrorKey)) feedback->SubmitError(err);
}

Context SetForcedOutboundTagToContext(const Context& ctx, std::string tag) {
  return SetContentAttribute(ctx, kForcedOutboundTag, std::move(tag));
}
Context SetTransportLayerProxyTagToContext(const Context& ctx, std::string tag) {
  return SetContentAttribute(ctx, kTransportLayerOutgoingTag, std::move(tag));
}
std::string GetForcedOutboundTagFromContext(const Context& ctx) {
  return ContentAttribute(ctx, kForcedOutboundTag);
}
std::string GetTransportLayerProxyTagFromContext(const Context& ctx) {
  return ContentAttribute(ctx, kTransportLayerOutgoingTag);
}

}  // namespace zerran::common::session
