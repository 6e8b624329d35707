#pragma once
#include "zerran-core/common/errors/errors.h"

namespace zerran::common::buf {

inline constexpr errors::Origin NewError{"common/buf"};

inline Error ErrReadTimeout() { return errors::Sentinel(errors::Errc::read_timeout); }
inline Error ErrNotTimeoutReader() { return errors::Sentinel(errors::Errc::not_timeout_reader); }

}  // namespace zerran::common::buf
