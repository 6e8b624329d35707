/*
 * Defines the error origin for HTTP heads that are too long, unreadable or malformed.
 */
#pragma once
#include "zerran-core/common/errors/errors.h"

namespace zerran::transport::internet::headers::http {

inline constexpr common::errors::Origin NewError{"transport/internet/headers/http"};

}  // namespace zerran::transport::internet::headers::http
