/*
 * Converts the API records to and from JSON text. Each ToJSON builds an ordered object and passes
 * it to Dump; each FromJSON lists its keys and fields for ReadFields, which parses the text once
 * and lets the field's type pick the Read overload. Failures travel back as Result values. A
 * record may be partly filled after an error, because fields read before the bad one keep their
 * new values.
 */
#include "orbalin/pkg/api/records.h"

#include <limits>

namespace orbalin::pkg::api {
namespace {

using OrderedJSON = nlohmann::ordered_json;
using utils::Fail;

// The replace handler matters: the library's default is to throw on text that is not UTF-8. An
// indent of -1 keeps the output on one line.
std::string Dump(const OrderedJSON& j) { return j.dump(-1, ' ', false, OrderedJSON::error_handler_t::replace); }

Result<nlohmann::json> ParseObject(std::string_view text) {
  // Blank text is caught before the parser so that it gets this fixed message instead of the
  // parser's own.
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return Fail("unexpected end of JSON input");
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    std::string what = e.what();
    // The library's own tag in front says nothing to a reader of the log.
    if (auto pos = what.find("] "); pos != std::string::npos) what.erase(0, pos + 2);
    return Fail("invalid JSON: " + what);
  }
  if (!j.is_object()) return Fail("invalid JSON: expected an object");
  return j;
}

// A field that is absent or null keeps its zero value, as the service's other clients read it.
const nlohmann::json* FieldOf(const nlohmann::json& obj, const char* key) {
  // The lookup uses find because the object is const and a missing key is an ordinary case. The
  // returned pointer refers into obj and is valid only while obj lives.
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

Result<void> Read(const nlohmann::json& obj, const char* key, std::string& out) {
  const auto* v = FieldOf(obj, key);
  if (!v) return {};
  if (!v->is_string()) return Fail(std::string("JSON field \"") + key + "\" is not text");
  out = v->get<std::string>();
  return {};
}

Result<void> Read(const nlohmann::json& obj, const char* key, std::int64_t& out) {
  const auto* v = FieldOf(obj, key);
  if (!v) return {};
  // This test must come first: is_number_integer is also true for unsigned values, and
  // 9223372036854775808 would turn negative when read as a signed integer. A number written as 1.0
  // is a float and is refused by the next test.
  if (v->is_number_unsigned() && v->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
    return Fail(std::string("JSON field \"") + key + "\" is out of range");
  }
  if (!v->is_number_integer()) return Fail(std::string("JSON field \"") + key + "\" is not an integer");
  out = v->get<std::int64_t>();
  return {};
}

Result<void> Read(const nlohmann::json& obj, const char* key, bool& out) {
  const auto* v = FieldOf(obj, key);
  if (!v) return {};
  if (!v->is_boolean()) return Fail(std::string("JSON field \"") + key + "\" is not a boolean");
  out = v->get<bool>();
  return {};
}

Result<void> Read(const nlohmann::json& obj, const char* key, nlohmann::json& out) {
  const auto* v = FieldOf(obj, key);
  if (!v) return {};
  if (!v->is_object()) return Fail(std::string("JSON field \"") + key + "\" is not an object");
  // Copies the nested object, since the parsed document is gone once ReadFields returns.
  out = *v;
  return {};
}

// Reads the listed fields in order, stopping at the first that does not fit.
template <typename... Fields>
Result<void> ReadFields(std::string_view text, Fields&&... fields) {
  auto obj = ParseObject(text);
  if (!obj) return std::unexpected(std::move(obj.error()));
  // The result starts as success, and the fold below calls Read only while it stays so; the first
  // error is therefore the one returned.
  Result<void> r;
  ((r = r ? Read(*obj, fields.first, fields.second) : r), ...);
  return r;
}

// Pairs a key with a reference to the record's field, so that Read writes straight into the
// record.
template <typename T>
std::pair<const char*, T&> F(const char* key, T& field) {
  return {key, field};
}

}  // namespace

std::string ToJSON(const RawRequest& r) { return Dump({{"enc", r.Enc}}); }
std::string ToJSON(const ResponseObject& r) { return Dump({{"data", r.Data}, {"code", r.Code}, {"msg", r.Msg}}); }
std::string ToJSON(const LoginRequest& r) {
  return Dump({{"username", r.Username}, {"password", r.Password}, {"cpuId", r.CpuID}});
}
// Zerran goes through text so that invalid UTF-8 is replaced before the ordered type takes it
// over. A record whose Zerran was never set writes null, which FromJSON reads as absent.
std::string ToJSON(const LoginResponse& r) {
  OrderedJSON j;
  j["id"] = r.ID;
  j["token"] = r.Token;
  j["zerran"] = OrderedJSON::parse(r.Zerran.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));  // keys stay sorted, as the user record keeps them
  j["pc_status"] = r.IsActive;
  j["pc_expireAt"] = r.PCExpireAt;
  j["username"] = r.Username;
  return Dump(j);
}
std::string ToJSON(const ReportRequest& r) { return Dump({{"up", r.Up}, {"down", r.Down}, {"token", r.Token}}); }
std::string ToJSON(const BaseResponse& r) { return Dump({{"data", r.Data}, {"code", r.Code}, {"message", r.Message}}); }

Result<void> FromJSON(std::string_view text, RawRequest& r) { return ReadFields(text, F("enc", r.Enc)); }
Result<void> FromJSON(std::string_view text, ResponseObject& r) {
  return ReadFields(text, F("data", r.Data), F("code", r.Code), F("msg", r.Msg));
}
Result<void> FromJSON(std::string_view text, LoginRequest& r) {
  return ReadFields(text, F("username", r.Username), F("password", r.Password), F("cpuId", r.CpuID));
}
Result<void> FromJSON(std::string_view text, LoginResponse& r) {
  return ReadFields(text, F("id", r.ID), F("token", r.Token), F("zerran", r.Zerran), F("pc_status", r.IsActive),
                    F("pc_expireAt", r.PCExpireAt), F("username", r.Username));
}
Result<void> FromJSON(std::string_view text, ReportRequest& r) {
  return ReadFields(text, F("up", r.Up), F("down", r.Down), F("token", r.Token));
}
Result<void> FromJSON(std::string_view text, BaseResponse& r) {
  return ReadFields(text, F("data", r.Data), F("code", r.Code), F("message", r.Message));
}

}  // namespace orbalin::pkg::api
