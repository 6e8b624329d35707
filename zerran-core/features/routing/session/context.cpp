/*
 * Answers routing questions about a request from three shared session records: the inbound for
 * source and user, the outbound for network and target, the content for protocol, attributes and
 * the DNS flag. A missing record is not an error: the getters test their pointer first and fall
 * back to an empty, zero, null, false or Unknown value. The file-local helpers do the same for an
 * invalid destination or one of another address kind.
 */
#include "zerran-core/features/routing/session/context.h"

#include "zerran-core/common/session/context.h"

namespace zerran::features::routing::session {
namespace {

using common::net::Destination;
using common::net::IP;

// An address that is not an IP (a domain, or none at all) gives no IPs.
std::vector<IP> IPsOf(const Destination& d) {
  if (!d.IsValid() || !d.address.Family().IsIP()) return {};
  return {d.address.IP()};
}

std::string_view DomainOf(const Destination& d) {
  if (!d.IsValid() || !d.address.Family().IsDomain()) return {};
  return d.address.Domain();
}

common::net::Port PortOf(const Destination& d) { return d.IsValid() ? d.port : 0; }

}  // namespace

const cs::Attributes* Context::GetAttributes() const {
  if (!content_ || !content_->attributes) return nullptr;
  // The pointer leads into the content record, which content_ keeps alive for as long as this
  // context lives.
  return &*content_->attributes;
}

// The explicit view matters: a std::string and a literal would otherwise meet in a temporary
// string, leaving the returned view dangling.
std::string_view Context::GetInboundTag() const { return inbound_ ? std::string_view(inbound_->tag) : ""; }

common::net::Network Context::GetNetwork() const {
  return outbound_ ? outbound_->target.network : common::net::Network::Unknown;
}

std::string_view Context::GetProtocol() const { return content_ ? std::string_view(content_->protocol) : ""; }

bool Context::GetSkipDNSResolve() const { return content_ && content_->skip_dns_resolve; }

std::vector<IP> Context::GetSourceIPs() const { return inbound_ ? IPsOf(inbound_->source) : std::vector<IP>{}; }

common::net::Port Context::GetSourcePort() const { return inbound_ ? PortOf(inbound_->source) : 0; }

std::string_view Context::GetTargetDomain() const { return outbound_ ? DomainOf(outbound_->target) : ""; }

std::vector<IP> Context::GetTargetIPs() const { return outbound_ ? IPsOf(outbound_->target) : std::vector<IP>{}; }

common::net::Port Context::GetTargetPort() const { return outbound_ ? PortOf(outbound_->target) : 0; }

std::string_view Context::GetUser() const {
  if (!inbound_ || !inbound_->user) return "";
  return inbound_->user->email;
}

std::shared_ptr<Context> AsRoutingContext(const common::Context& ctx) {
  return std::make_shared<Context>(cs::InboundFromContext(ctx), cs::OutboundFromContext(ctx),
                                   cs::ContentFromContext(ctx));
}

}  // namespace zerran::features::routing::session
