#pragma once
#include "zerran-core/common/errors/errors.h"

namespace zerran::app::dispatcher {

inline constexpr common::errors::Origin NewError{"app/dispatcher"};

// No sniffer could decide within the attempts the dispatcher waits for.
inline Error ErrSniffingTimeout() { return NewError("timeout on sniffing"); }
// Every sniffer rejected the payload, or it filled the sniffing buffer without a decision.
inline Error ErrUnknownContent() { return NewError("unknown content"); }

}  // namespace zerran::app::dispatcher
