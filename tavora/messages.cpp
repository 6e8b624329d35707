/*
 * Builds outgoing protocol messages and interprets the replies. The lookup helpers give an empty
 * value instead of failing, so ReplyOf can chain them through nested objects without checking each
 * level. Requests for the page are encoded twice: SessionRequest turns the inner message into text
 * and puts that text in the params of an outer Request.
 */
#include "tavora/messages.h"

namespace tavora {

std::string TextAt(const Json& value, std::string_view key) {
  if (!value.is_object()) return {};
  auto it = value.find(key);
  return it != value.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::int64_t IntegerAt(const Json& value, std::string_view key) {
  if (!value.is_object()) return 0;
  auto it = value.find(key);
  return it != value.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
}

// The result refers into `value` or to the shared empty object, so `value` must outlive it; don't
// pass a temporary and keep the reference.
const Json& ObjectAt(const Json& value, std::string_view key) {
  static const Json empty = Json::object();
  if (!value.is_object()) return empty;
  auto it = value.find(key);
  return it != value.end() && it->is_object() ? *it : empty;
}

Json ParseOrEmpty(std::string_view text) {
  Json parsed = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  return parsed.is_discarded() ? Json::object() : parsed;
}

std::string Encode(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

Json Request(std::int64_t id, std::string_view method, Json params) {
  return {{"id", id}, {"method", method}, {"params", std::move(params)}};
}

Json SessionRequest(std::int64_t id, const Json& inner, std::string_view session) {
  return Request(id, "Target.sendMessageToTarget", {{"message", Encode(inner)}, {"sessionId", session}});
}

Result<Json> ReplyOf(const Json& inner) {
  if (auto message = TextAt(ObjectAt(inner, "error"), "message"); !message.empty()) return Fail(message);
  const Json& result = ObjectAt(inner, "result");
  const Json& details = ObjectAt(result, "exceptionDetails");
  const Json& exception = ObjectAt(details, "exception");
  // Encoding keeps a thrown string's quotes: throw 'x' fails with "x", quotes included.
  if (exception.contains("value")) return Fail(Encode(exception["value"]));
  const Json& object = ObjectAt(result, "result");
  std::string type = TextAt(object, "type");
  if (type == "object" && TextAt(object, "subtype") == "error") return Fail(TextAt(object, "description"));
  if (!details.empty()) {
    // Thrown objects and undefined come without a JSON value: still failures, told by kind.
    std::string what = TextAt(exception, "description");
    if (what.empty()) what = TextAt(exception, "type");
    std::string text = TextAt(details, "text");
    // With text "Uncaught" and a thrown undefined, `what` falls back to the type and the failure
    // reads "Uncaught undefined".
    return Fail(text.empty() ? what : what.empty() ? text : text + " " + what);
  }
  // An evaluation that gives undefined has a type but no value, and becomes null.
  if (!type.empty()) return object.contains("value") ? object["value"] : Json(nullptr);
  return inner.contains("result") ? inner["result"] : Json(nullptr);
}

}  // namespace tavora
