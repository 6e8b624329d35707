#pragma once
// The records the service API carries, with their JSON keys. Encoding writes the keys in the
// record's field order; decoding takes the keys it knows, leaves absent or null ones at their
// zero value and refuses a value of the wrong kind.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "orbalin/pkg/utils/result.h"

namespace orbalin::pkg::api {

using utils::Result;

// The body of every request: the enciphered payload.
struct RawRequest {
  std::string Enc;  // "enc"
};

// The body of every reply.
struct ResponseObject {
  std::string Data;   // "data": the enciphered payload when Code is 200
  std::int64_t Code = 0;  // "code"
  std::string Msg;    // "msg": the reason of a refusal, shown as it comes
};

// The sign-in payload.
struct LoginRequest {
  std::string Username;  // "username"
  std::string Password;  // "password"
  std::string CpuID;     // "cpuId": the machine identifier
};

// The sign-in reply payload; the desktop stores it as the user record.
struct LoginResponse {
  std::int64_t ID = 0;      // "id"
  std::string Token;        // "token": carried by reports
  nlohmann::json Zerran;    // "zerran": the user's engine settings ("address", "id", ...)
  bool IsActive = false;    // "pc_status": the account is approved
  std::string PCExpireAt;   // "pc_expireAt": the account's last day, year-month-day
  std::string Username;     // "username"
};

// The traffic report payload.
struct ReportRequest {
  std::int64_t Up = 0;    // "up"
  std::int64_t Down = 0;  // "down"
  std::string Token;      // "token"
};

// The report reply payload; read and not used.
struct BaseResponse {
  std::string Data;        // "data"
  std::int64_t Code = 0;   // "code"
  std::string Message;     // "message"
};

// Compact JSON; text that is not UTF-8 is written with replacement characters, never refused.
std::string ToJSON(const RawRequest& r);
std::string ToJSON(const ResponseObject& r);
std::string ToJSON(const LoginRequest& r);
std::string ToJSON(const LoginResponse& r);
std::string ToJSON(const ReportRequest& r);
std::string ToJSON(const BaseResponse& r);

// Decodes a JSON object into the record. Empty text fails with "unexpected end of JSON input".
Result<void> FromJSON(std::string_view text, RawRequest& r);
Result<void> FromJSON(std::string_view text, ResponseObject& r);
Result<void> FromJSON(std::string_view text, LoginRequest& r);
Result<void> FromJSON(std::string_view text, LoginResponse& r);
Result<void> FromJSON(std::string_view text, ReportRequest& r);
Result<void> FromJSON(std::string_view text, BaseResponse& r);

}  // namespace orbalin::pkg::api
