/*
 * Decodes one outbound object and builds it into an outbound handler configuration. Decode fills
 * plain fields and optionals, and Build then turns the sending options into a SenderConfig and the
 * protocol settings into a second message. Both end up as typed messages in the result beside the
 * tag. The first failing part ends the build with its error, so no partly built handler is
 * returned.
 */
#include "zerran-core/infra/conf/outbound.h"

#include "zerran-core/app/proxyman/config.pb.h"
#include "zerran-core/common/serial/typed_message.h"
#include "zerran-core/core/config.pb.h"
#include "zerran-core/infra/conf/protocols.h"
#include "zerran-core/transport/internet/config.pb.h"

namespace zerran::infra::conf {

Result<void> Decode(const Json& j, ProxyConfig& out) {
  return DecodeObject(j, "ProxyConfig", {Bind("tag", out.tag), Bind("transportLayer", out.transport_layer)});
}

Result<void> Decode(const Json& j, MuxConfig& out) {
  return DecodeObject(j, "MuxConfig", {Bind("enabled", out.enabled), Bind("concurrency", out.concurrency)});
}

Result<void> Decode(const Json& j, OutboundDetourConfig& out) {
  return DecodeObject(j, "OutboundDetourConfig",
                      {Bind("protocol", out.protocol), Bind("sendThrough", out.send_through), Bind("tag", out.tag),
                       Bind("settings", out.settings), Bind("streamSettings", out.stream_setting),
                       Bind("proxySettings", out.proxy_settings), Bind("mux", out.mux_settings)});
}

Result<core::OutboundHandlerConfig> OutboundDetourConfig::Build() const {
  core::app::proxyman::SenderConfig sender;

  if (send_through) {
    // The sending address has to be an IP, since a domain is refused here rather than resolved.
    if (send_through->address.Family().IsDomain()) {
      return unexpected(NewError("unable to send through: ", send_through->address.String()));
    }
    *sender.mutable_via() = send_through->Build();
  }

  if (stream_setting) {
    // Build yields a pointer-like value inside the Result, hence the double dereference when the
    // message is moved into the sender.
    auto s = stream_setting->Build();
    if (!s) return unexpected(std::move(s.error()));
    *sender.mutable_stream_settings() = std::move(**s);
  }

  if (proxy_settings) {
    // An object given without a tag is an error, while leaving out proxySettings altogether simply
    // skips this block.
    if (proxy_settings->tag.empty()) {
      return unexpected(NewError("invalid outbound detour proxy settings.").Base(NewError("Proxy tag is not set.")));
    }
    sender.mutable_proxy_settings()->set_tag(proxy_settings->tag);
    sender.mutable_proxy_settings()->set_transport_layer_proxy(proxy_settings->transport_layer);
  }

  // A negative concurrency turns multiplexing off entirely, not merely disabled.
  if (mux_settings && mux_settings->concurrency >= 0) {
    // First touched inside the branch, so with no mux object, or with concurrency -1, the sender
    // carries no multiplex settings at all.
    auto* m = sender.mutable_multiplex_settings();
    m->set_enabled(mux_settings->enabled);
    // Zero, which is also the default, becomes 8; a value such as 16 is kept. The cast cannot wrap
    // because negatives were excluded above.
    m->set_concurrency(mux_settings->concurrency == 0 ? 8 : static_cast<std::uint32_t>(mux_settings->concurrency));
  }

  // Absent settings read as an empty object, so a protocol whose fields are all optional needs no
  // settings key.
  auto record = LoadOutboundSettings(protocol, settings.value_or(Json::object()));
  if (!record) return unexpected(NewError("failed to parse to outbound detour config.").Base(std::move(record.error())));
  auto built = (*record)->Build();
  if (!built) return unexpected(std::move(built.error()));

  core::OutboundHandlerConfig out;
  out.set_tag(tag);
  *out.mutable_sender_settings() = common::serial::ToTypedMessage(sender);
  *out.mutable_proxy_settings() = common::serial::ToTypedMessage(**built);
  return out;
}

}  // namespace zerran::infra::conf
