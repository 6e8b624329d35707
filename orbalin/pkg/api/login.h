#pragma once
// Sign-in and the account check of its reply.
#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include "orbalin/pkg/api/client.h"

namespace orbalin::pkg::api {

// The sign-in address from its setting: a URL as it is, or its base64 form decoded.
std::string LoginEndpointURL(std::string_view setting);

// Posts the request to the login endpoint; no record on error.
Result<LoginResponse> Login(const Client& client, const LoginRequest& request);

inline constexpr std::string_view kExpiryUnreadable = "无法解析过期日期";
inline constexpr std::string_view kAccountExpired = "账号到期，请联系服务商";
inline constexpr std::string_view kAwaitingApproval = "注册成功，等待审核";

// Whether the account is refused, and the text that says why (empty when it is not). The expiry
// date stands for midnight UTC at its start, so an account ends as its last day begins.
std::pair<bool, std::string> UnAuthorized(const LoginResponse& user,
                                          std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace orbalin::pkg::api
