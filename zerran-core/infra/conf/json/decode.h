#pragma once
// Reading configuration records out of JSON values, with the document's conventions: a key is
// matched exactly first and then without regard to letter case, unknown keys are ignored, an absent
// key leaves its field as it was (so std::optional fields tell absent from empty).
//
// A record declares its keys once, as a table:
//   return DecodeObject(j, "SniffingConfig", {
//       Bind("enabled", out.enabled), Bind("destOverride", out.dest_override)});
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "zerran-core/common/errors/errors.h"

namespace zerran::infra::conf {

using Json = nlohmann::json;

inline constexpr common::errors::Origin NewError{"infra/conf"};

// The value under the key, or nullptr when absent (or when obj is not an object).
const Json* Field(const Json& obj, std::string_view key);
// Text of a JSON value as it would be written, for error messages ("raw JSON").
std::string Raw(const Json& j);
// "cannot read <json kind> as <wanted>".
Error TypeError(const Json& j, std::string_view wanted);

// --- values ---------------------------------------------------------------------------------

Result<void> DecodeValue(const Json& j, bool& out);
Result<void> DecodeValue(const Json& j, std::string& out);
Result<void> DecodeValue(const Json& j, double& out);
Result<void> DecodeValue(const Json& j, Json& out);

// Integers with a range check: a number outside the type's range or with a fraction fails.
template <typename T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
Result<void> DecodeValue(const Json& j, T& out) {
  if (j.is_number_unsigned()) {
    auto v = j.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return unexpected(TypeError(j, "a smaller number"));
    out = static_cast<T>(v);
    return {};
  }
  if (j.is_number_integer()) {
    auto v = j.get<std::int64_t>();
    if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
        (v > 0 && static_cast<std::uint64_t>(v) > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))) {
      return unexpected(TypeError(j, std::is_signed_v<T> ? "a smaller number" : "a non-negative number"));
    }
    out = static_cast<T>(v);
    return {};
  }
  return unexpected(TypeError(j, "an integer"));
}

// Records with their own Decode(const Json&, T&) found by argument-dependent lookup.
// Declared before the containers so that optional<cfgcommon::Address> and the like find it.
template <typename T>
concept SelfDecoding = requires(const Json& j, T& v) {
  { Decode(j, v) } -> std::same_as<Result<void>>;
};
template <SelfDecoding T>
Result<void> DecodeValue(const Json& j, T& out) {
  return Decode(j, out);
}

// The containers nest in any order (optional<vector<...>>, map<..., optional<...>>), so each is
// declared before any of them is defined.
template <typename T>
Result<void> DecodeValue(const Json& j, std::optional<T>& out);
template <typename T>
Result<void> DecodeValue(const Json& j, std::vector<T>& out);
template <typename T>
Result<void> DecodeValue(const Json& j, std::map<std::string, T>& out);

template <typename T>
Result<void> DecodeValue(const Json& j, std::optional<T>& out) {
  T v{};
  if (auto r = DecodeValue(j, v); !r) return r;
  out = std::move(v);
  return {};
}

template <typename T>
Result<void> DecodeValue(const Json& j, std::vector<T>& out) {
  if (j.is_null()) {
    out.clear();
    return {};
  }
  if (!j.is_array()) return unexpected(TypeError(j, "a list"));
  std::vector<T> items;
  items.reserve(j.size());
  for (const auto& item : j) {
    T v{};
    if (auto r = DecodeValue(item, v); !r) return r;
    items.push_back(std::move(v));
  }
  out = std::move(items);
  return {};
}

template <typename T>
Result<void> DecodeValue(const Json& j, std::map<std::string, T>& out) {
  if (j.is_null()) return {};
  if (!j.is_object()) return unexpected(TypeError(j, "an object"));
  for (auto it = j.begin(); it != j.end(); ++it) {
    T v{};
    if (auto r = DecodeValue(it.value(), v); !r) return r;
    out[it.key()] = std::move(v);
  }
  return {};
}

// --- records --------------------------------------------------------------------------------

struct FieldSpec {
  std::string_view key;
  std::function<Result<void>(const Json&)> decode;
};

template <typename T>
FieldSpec Bind(std::string_view key, T& out) {
  return {key, [&out](const Json& j) { return DecodeValue(j, out); }};
}

// Decodes the listed keys of an object; null decodes as an empty object. A failing key's error
// names the key and the record: "<record>.<key>: ...".
Result<void> DecodeObject(const Json& j, std::string_view record, std::initializer_list<FieldSpec> fields);


}  // namespace zerran::infra::conf
