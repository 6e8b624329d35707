#pragma once
// The DevTools messages the session reads and writes. Decoding never throws: a field that is
// missing or of another type reads as empty, which is how the session skips what it cannot use.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tavora/errors.h"

namespace tavora {

using Json = nlohmann::json;

// `value[key]` when `value` is an object holding a string, an integer or an object there.
std::string TextAt(const Json& value, std::string_view key);
std::int64_t IntegerAt(const Json& value, std::string_view key);
const Json& ObjectAt(const Json& value, std::string_view key);

// Parsed JSON, or an empty object when the text is not JSON.
Json ParseOrEmpty(std::string_view text);

// JSON text that never throws: invalid UTF-8 in a string is replaced.
std::string Encode(const Json& value);

// {"id", "method", "params"}: a message to the browser itself, or the inner message of a session.
Json Request(std::int64_t id, std::string_view method, Json params);
// The outer message that carries `inner` to the page through the attached session.
Json SessionRequest(std::int64_t id, const Json& inner, std::string_view session);

// What a reply of the page means to the request waiting for it: a protocol error's message, a
// thrown value (as JSON text), an error object's description, the evaluated value, or the
// whole result for commands other than evaluations. Whatever was thrown is a failure.
Result<Json> ReplyOf(const Json& inner);

}  // namespace tavora
