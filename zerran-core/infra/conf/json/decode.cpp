/*
 * Turns JSON values into C++ fields and builds the error when one does not fit. DecodeObject walks
 * a record's key table, finds each key with Field and passes the value to that entry's decode
 * function. The scalar overloads check the JSON kind before they write, so a mismatch leaves the
 * target as it was, but fields decoded earlier in the same record keep their new values.
 */
#include "zerran-core/infra/conf/json/decode.h"

#include "zerran-core/common/strings/ascii.h"
namespace zerran::infra::conf {
namespace {

std::string_view KindOf(const Json& j) {
  switch (j.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::object: return "object";
    case Json::value_t::array: return "array";
    case Json::value_t::string: return "string";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::binary: return "binary";
    case Json::value_t::discarded: return "nothing";
    // The library's three number kinds, signed, unsigned and floating point, all land here.
    default: return "number";
  }
}

}  // namespace

const Json* Field(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  if (auto it = obj.find(key); it != obj.end()) return &*it;
  // Objects iterate in byte order of their keys, so for "mtu" with both "MTU" and "Mtu" present,
  // "MTU" wins.
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (common::strings::EqualFold(it.key(), key)) return &it.value();
  }
  return nullptr;
}

std::string Raw(const Json& j) { return j.dump(); }

Error TypeError(const Json& j, std::string_view wanted) {
  return NewError("cannot read ", KindOf(j), " ", Raw(j), " as ", wanted);
}

Result<void> DecodeValue(const Json& j, bool& out) {
  if (!j.is_boolean()) return unexpected(TypeError(j, "a bool"));
  out = j.get<bool>();
  return {};
}

Result<void> DecodeValue(const Json& j, std::string& out) {
  if (!j.is_string()) return unexpected(TypeError(j, "a string"));
  out = j.get<std::string>();
  return {};
}

Result<void> DecodeValue(const Json& j, double& out) {
  if (!j.is_number()) return unexpected(TypeError(j, "a number"));
  out = j.get<double>();
  return {};
}

Result<void> DecodeValue(const Json& j, Json& out) {
  out = j;
  return {};
}

Result<void> DecodeObject(const Json& j, std::string_view record, std::initializer_list<FieldSpec> fields) {
  if (j.is_null()) return {};
  if (!j.is_object()) return unexpected(NewError(record).Base(TypeError(j, "an object")));
  for (const auto& f : fields) {
    const Json* v = Field(j, f.key);
    // Only a missing key is skipped; a key holding null is still decoded, which fails for a bool
    // or string.
    if (v == nullptr) continue;
    if (auto r = f.decode(*v); !r) {
      return unexpected(NewError(record, ".", f.key).Base(std::move(r.error())));
    }
  }
  return {};
}

}  // namespace zerran::infra::conf
