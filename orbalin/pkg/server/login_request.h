#pragma once
// The sign-in form as the page posts it and as the store keeps it under "loginRequest".
#include <string>
#include <string_view>

#include "orbalin/pkg/server/result.h"

namespace orbalin::pkg::server {

struct LoginRequest {
  std::string username;
  std::string password;
  std::string remember;  // non-empty when the box was ticked (the browser posts "on")

  bool operator==(const LoginRequest&) const = default;
};

// The JSON document with the keys "username", "password" and "remember".
std::string EncodeLoginRequest(const LoginRequest& form);
// Missing keys stay empty; anything but an object of texts is an error.
Result<LoginRequest> DecodeLoginRequest(std::string_view json);

}  // namespace orbalin::pkg::server
