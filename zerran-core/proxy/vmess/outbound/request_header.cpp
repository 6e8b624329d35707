/*
 * Decides what a request asks of the server. NewRequestHeader derives the command from the target
 * and the body options from the account's security, with the switches adjusting the padding;
 * UseAEADHeader separately picks the form in which the header is sent.
 */
#include "zerran-core/proxy/vmess/outbound/request_header.h"

#include "zerran-core/common/mux/destination.h"
#include "zerran-core/common/platform/env.h"
#include "zerran-core/proxy/vmess/account.h"
#include "zerran-core/proxy/vmess/outbound/errors.h"

namespace zerran::proxy::vmess::outbound {

namespace protocol = common::protocol;
namespace protocol_pb = ::zerran::core::common::protocol;
using protocol::RequestCommand;
using protocol::RequestOption;

Switches SwitchesFromEnvironment() {
  Switches s;
  // Only presence counts, so even the value "false" turns padding on.
  s.padding = common::platform::EnvFlag("zerran.vmess.padding").has_value();
  // Other spellings, such as "1" or "TRUE", leave the authenticated form enabled.
  s.aead_disabled = common::platform::EnvFlag("zerran.vmess.aead.disabled").value_or("") == "true";
  return s;
}

const Switches& ProcessSwitches() {
  static const Switches switches = SwitchesFromEnvironment();
  return switches;
}

Result<protocol::RequestHeader> NewRequestHeader(const common::net::Destination& target, protocol::MemoryUser user,
                                                 const Switches& switches) {
  // The pointer cast gives null both for a missing account and for one of another type.
  const auto* account = dynamic_cast<const MemoryAccount*>(user.account.get());
  if (account == nullptr) return unexpected(NewError("the user has no VMess account").AtError());

  protocol::RequestHeader h;
  h.version = 1;
  h.address = target.address;
  h.port = target.port;
  h.command = target.network == common::net::Network::UDP ? RequestCommand::UDP : RequestCommand::TCP;
  // The multiplexer's connection: the sessions inside carry their own targets.
  if (common::mux::IsMuxCoolDestination(target)) h.command = RequestCommand::Mux;

  h.option.Set(RequestOption::ChunkStream);
  h.security = account->security;
  switch (h.security) {
    case protocol_pb::AES128_GCM:
    case protocol_pb::CHACHA20_POLY1305:
    case protocol_pb::NONE: h.option.Set(RequestOption::ChunkMasking); break;
    default: break;
  }
  // AES128_GCM gets masking and padding; NONE gets masking, and padding only with the switch.
  if (h.option.Has(RequestOption::ChunkMasking)) {
    const bool aead_security =
        h.security == protocol_pb::AUTO || h.security == protocol_pb::AES128_GCM || h.security == protocol_pb::CHACHA20_POLY1305;
    if (switches.padding || aead_security) h.option.Set(RequestOption::GlobalPadding);
  }
  // Must come after the steps above: rewritten to NONE any earlier, ZERO would pick up masking
  // there.
  if (h.security == protocol_pb::ZERO) {
    // ZERO is NONE without any framing: the body goes out raw.
    h.security = protocol_pb::NONE;
    h.option.Clear(RequestOption::ChunkStream);
    h.option.Clear(RequestOption::ChunkMasking);
  }
  if (account->authenticated_length_experiment) h.option.Set(RequestOption::AuthenticatedLength);
  h.user = std::move(user);
  return h;
}

bool UseAEADHeader(const protocol::MemoryUser& user, const Switches& switches) {
  if (switches.aead_disabled) return false;
  const auto* account = dynamic_cast<const MemoryAccount*>(user.account.get());
  // Without a VMess account the answer is the authenticated form.
  return account == nullptr || account->alter_ids.empty();
}

}  // namespace zerran::proxy::vmess::outbound
