/*
 * Sets the origin that errors from the PROXY protocol code carry.
 */
#pragma once
#include "zerran-core/common/errors/errors.h"

namespace zerran::transport::internet::proxyproto {

inline constexpr common::errors::Origin NewError{"transport/internet/proxyproto"};

}  // namespace zerran::transport::internet::proxyproto
