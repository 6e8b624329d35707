/*
 * Turns one inbound object of the JSON document into an InboundHandlerConfig. The Decode functions
 * fill the structs; InboundDetourConfig::Build then assembles a receiver from the listen address,
 * ports, allocation, stream and sniffing parts, loads the proxy part by protocol name, and packs
 * both as typed messages. The first failure ends the build. Errors of the nested parts are passed
 * on either as they are or under a wrapping message.
 */
#include "zerran-core/infra/conf/inbound.h"

#include "zerran-core/app/proxyman/config.pb.h"
#include "zerran-core/common/serial/typed_message.h"
#include "zerran-core/core/config.pb.h"
#include "zerran-core/infra/conf/protocols.h"
#include "zerran-core/infra/conf/text.h"
#include "zerran-core/transport/internet/config.pb.h"

namespace zerran::infra::conf {
namespace {

namespace proxyman = core::app::proxyman;

// An IP, or "localhost" exactly, is listened on as an address; "/path" or "@name" as a socket.
enum class ListenKind { IP, DomainSocket, Invalid };

ListenKind KindOf(const common::net::Address& a) {
  if (a.Family().IsIP() || (a.Family().IsDomain() && a.Domain() == "localhost")) return ListenKind::IP;
  if (a.Family().IsDomain() && !a.Domain().empty() && (a.Domain()[0] == '/' || a.Domain()[0] == '@')) {
    return ListenKind::DomainSocket;
  }
  return ListenKind::Invalid;
}

// The strategy is matched ignoring case, and an empty one is refused like an unknown one.
Result<proxyman::AllocationStrategy> BuildAllocation(const AllocationConfig& a) {
  proxyman::AllocationStrategy s;
  const std::string lower = Lower(a.strategy);
  if (lower == "always") {
    s.set_type(proxyman::AllocationStrategy::Always);
  } else if (lower == "random") {
    s.set_type(proxyman::AllocationStrategy::Random);
  } else if (lower == "external") {
    s.set_type(proxyman::AllocationStrategy::External);
  } else {
    return unexpected(NewError("unknown allocation strategy: ", a.strategy));
  }
  // Set just when given, so that the message keeps "not given" apart from 0.
  if (a.concurrency) s.mutable_concurrency()->set_value(*a.concurrency);
  if (a.refresh) s.mutable_refresh()->set_value(*a.refresh);
  return s;
}

}  // namespace

Result<void> Decode(const Json& j, SniffingConfig& out) {
  return DecodeObject(j, "SniffingConfig",
                      {Bind("enabled", out.enabled), Bind("destOverride", out.dest_override),
                       Bind("metadataOnly", out.metadata_only)});
}

Result<proxyman::SniffingConfig> SniffingConfig::Build() const {
  proxyman::SniffingConfig c;
  c.set_enabled(enabled);
  c.set_metadata_only(metadata_only);
  // The names are checked even when enabled is false, so an unknown one fails the build either
  // way. "ssl" and "https" end up as "tls", and a repeated name is added again.
  if (dest_override) {
    for (const auto& item : dest_override->items) {
      const std::string lower = Lower(item);
      if (lower == "http") {
        c.add_destination_override("http");
      } else if (lower == "tls" || lower == "ssl" || lower == "https") {
        c.add_destination_override("tls");
      } else if (lower == "fakedns" || lower == "fakedns+others") {
        c.add_destination_override(lower);
      } else {
        return unexpected(NewError("unknown protocol: ", item));
      }
    }
  }
  return c;
}

Result<void> Decode(const Json& j, AllocationConfig& out) {
  return DecodeObject(j, "InboundDetourAllocationConfig",
                      {Bind("strategy", out.strategy), Bind("concurrency", out.concurrency), Bind("refresh", out.refresh)});
}

Result<void> Decode(const Json& j, InboundDetourConfig& out) {
  return DecodeObject(j, "InboundDetourConfig",
                      {Bind("protocol", out.protocol), Bind("port", out.port_range), Bind("listen", out.listen_on),
                       Bind("settings", out.settings), Bind("tag", out.tag), Bind("allocate", out.allocation),
                       Bind("streamSettings", out.stream_setting), Bind("domainOverride", out.domain_override),
                       Bind("sniffing", out.sniffing)});
}

Result<core::InboundHandlerConfig> InboundDetourConfig::Build() const {
  proxyman::ReceiverConfig receiver;

  if (listen_on) {
    *receiver.mutable_listen() = listen_on->Build();
    switch (KindOf(listen_on->address)) {
      case ListenKind::IP:
        if (!port_range) return unexpected(NewError("Listen on specific ip without port in InboundDetour."));
        *receiver.mutable_port_range() = port_range->Build();
        break;
      case ListenKind::DomainSocket:
        break;  // a socket path has no port
      case ListenKind::Invalid:
        return unexpected(NewError("unable to listen on domain address: ", listen_on->address.Domain()));
    }
  } else {
    // Without a listen address the receiver's listen field stays unset, and the port becomes
    // mandatory.
    if (!port_range) return unexpected(NewError("Listen on AnyIP but no Port(s) set in InboundDetour."));
    *receiver.mutable_port_range() = port_range->Build();
  }

  // A socket listener has no port range, so its allocation settings are skipped.
  if (allocation && receiver.has_port_range()) {
    if (allocation->strategy == "random" && allocation->concurrency) {
      const std::uint32_t c = *allocation->concurrency;
      const auto& r = receiver.port_range();
      // Both ends count: 1000 - 1004 is 5 ports, so a concurrency of 4 passes and 5 is refused.
      // The 64-bit casts keep the subtraction and the + 1 from wrapping around.
      if (static_cast<std::int64_t>(c) >= static_cast<std::int64_t>(r.to()) - r.from() + 1) {
        return unexpected(NewError("not enough ports. concurrency = ", c, " ports: ", r.from(), " - ", r.to()));
      }
    }
    auto a = BuildAllocation(*allocation);
    if (!a) return unexpected(std::move(a.error()));
    *receiver.mutable_allocation_strategy() = std::move(*a);
  }

  if (stream_setting) {
    // A success holds a pointer to the message, hence the double dereference when it is moved out.
    auto s = stream_setting->Build();
    if (!s) return unexpected(std::move(s.error()));
    *receiver.mutable_stream_settings() = std::move(**s);
  }

  if (sniffing) {
    auto s = sniffing->Build();
    if (!s) return unexpected(NewError("failed to build sniffing config").Base(std::move(s.error())));
    *receiver.mutable_sniffing_settings() = std::move(*s);
  }

  // Takes fewer names than the sniffing list: "fakedns" is an unknown protocol here. The inner
  // error names the item as it was written, not lower-cased.
  if (domain_override) {
    for (const auto& item : domain_override->items) {
      const std::string lower = Lower(item);
      if (lower == "http") {
        receiver.add_domain_override(proxyman::HTTP);
      } else if (lower == "tls" || lower == "ssl" || lower == "https") {
        receiver.add_domain_override(proxyman::TLS);
      } else {
        return unexpected(
            NewError("failed to parse inbound detour config").Base(NewError("Unknown protocol: ", item)));
      }
    }
  }

  // Missing settings become an empty object, so the protocol's loader and the followRedirect
  // lookup still have JSON to work on.
  const Json raw = settings.value_or(Json::object());
  auto record = LoadInboundSettings(protocol, raw);
  if (!record) return unexpected(NewError("failed to load inbound detour config.").Base(std::move(record.error())));
  // The receiver needs a flag that is written among the proxy settings, so it is read from the raw
  // JSON. A missing or non-boolean value leaves the receiver's field unset.
  if (Lower(protocol) == "dokodemo-door") {
    if (const Json* follow = Field(raw, "followRedirect"); follow && follow->is_boolean()) {
      receiver.set_receive_original_destination(follow->get<bool>());
    }
  }

  auto built = (*record)->Build();
  if (!built) return unexpected(std::move(built.error()));

  // Packing comes last, so that the typed message holds everything the steps above, followRedirect
  // included, have put into the receiver.
  core::InboundHandlerConfig out;
  out.set_tag(tag);
  *out.mutable_receiver_settings() = common::serial::ToTypedMessage(receiver);
  *out.mutable_proxy_settings() = common::serial::ToTypedMessage(**built);
  return out;
}

}  // namespace zerran::infra::conf
