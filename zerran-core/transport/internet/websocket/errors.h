/*
 * Gives the errors of the WebSocket transport one common origin.
 */
#pragma once
#include "zerran-core/common/errors/errors.h"

namespace zerran::transport::internet::websocket {

inline constexpr common::errors::Origin NewError{"transport/internet/websocket"};

}  // namespace zerran::transport::internet::websocket
