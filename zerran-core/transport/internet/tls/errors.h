/*
 * Gives errors built in the TLS transport code one common origin.
 */
#pragma once
#include "zerran-core/common/errors/errors.h"

namespace zerran::transport::internet::tls {

inline constexpr common::errors::Origin NewError{"transport/internet/tls"};

}  // namespace zerran::transport::internet::tls
