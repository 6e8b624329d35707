/*
 * Writes the sign-in form as a JSON object and reads it back, reporting text that does not parse
 * through the result instead of an exception.
 */
#include "orbalin/pkg/server/login_request.h"

#include <nlohmann/json.hpp>

namespace orbalin::pkg::server {

std::string EncodeLoginRequest(const LoginRequest& form) {
  return nlohmann::json{{"username", form.username}, {"password", form.password}, {"remember", form.remember}}.dump();
}

Result<LoginRequest> DecodeLoginRequest(std::string_view json) {
  auto doc = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return unexpected("loginRequest: not a JSON document");
  if (!doc.is_object()) return unexpected("loginRequest: not a JSON object");
  LoginRequest form;
  // Other keys are ignored and null counts as missing. One value of the wrong kind fails the whole
  // decode, so the caller gets no half-filled form.
  for (auto [key, field] : {std::pair{"username", &form.username}, std::pair{"password", &form.password},
                            std::pair{"remember", &form.remember}}) {
    auto it = doc.find(key);
    if (it == doc.end() || it->is_null()) continue;
    if (!it->is_string()) return unexpected(std::string("loginRequest: \"") + key + "\" is not a text");
    *field = it->get<std::string>();
  }
  return form;
}

}  // namespace orbalin::pkg::server
