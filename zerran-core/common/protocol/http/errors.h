/*
 * Gives the errors of the HTTP protocol helpers one common origin.
 */
#pragma once
#include "zerran-core/common/errors/errors.h"

namespace zerran::common::protocol::http {

inline constexpr errors::Origin NewError{"common/protocol/http"};

}  // namespace zerran::common::protocol::http
