#pragma once
// What a VMess client asks for: the request header built from the session's target and the
// picked user, and the process-wide switches that change it.
#include "zerran-core/common/net/destination.h"
#include "zerran-core/common/protocol/headers.h"

namespace zerran::proxy::vmess::outbound {

struct Switches {
  // "zerran.vmess.padding" defined with any value: global padding wherever chunks are masked.
  bool padding = false;
  // "zerran.vmess.aead.disabled" exactly "true": the legacy header form for every account.
  bool aead_disabled = false;
};

// The switches as the environment sets them now.
Switches SwitchesFromEnvironment();
// The switches read once, at the first call; later changes to the environment have no effect.
const Switches& ProcessSwitches();

// The request for `target` on behalf of `user`, whose account must be a VMess account.
Result<common::protocol::RequestHeader> NewRequestHeader(const common::net::Destination& target,
                                                         common::protocol::MemoryUser user, const Switches& switches);

// Whether the request goes out in the authenticated header form: unless the switch turns that
// off or the account still has alternate ids.
bool UseAEADHeader(const common::protocol::MemoryUser& user, const Switches& switches);

}  // namespace zerran::proxy::vmess::outbound
