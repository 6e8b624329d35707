/*
 * Picks a settings record by a lower-cased name and lets the creator registered under that name
 * fill it from JSON. Load takes the name and the settings value out of one object and hands both
 * to LoadWithID, which does the table lookup. Errors from the creator pass through unchanged, and
 * nothing here alters the table.
 */
#include "zerran-core/infra/conf/loader.h"

#include <algorithm>
#include <cctype>

namespace zerran::infra::conf {
namespace {

// The unsigned char parameter matters: std::tolower is undefined for negative values, which a
// plain char can hold for non-ASCII bytes.
std::string LowerID(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// The loader reads its object as a plain map, so keys are matched exactly, as written.
const Json* ExactField(const Json& obj, const std::string& key) {
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

}  // namespace

Result<std::unique_ptr<Buildable>> JSONConfigLoader::LoadWithID(const Json& raw, std::string_view id) const {
  const std::string name = LowerID(id);
  auto it = cache_.find(name);
  if (it == cache_.end()) return unexpected(NewError("unknown config id: ", name));
  return it->second(raw);
}

Result<JSONConfigLoader::Loaded> JSONConfigLoader::Load(const Json& raw) const {
  // null reads as an object without keys.
  static const Json kEmpty = Json::object();
  // A null input therefore fails below for its missing id, not for its type.
  const Json& obj = raw.is_null() ? kEmpty : raw;
  if (!obj.is_object()) return unexpected(TypeError(raw, "an object"));

  const Json* id_value = ExactField(obj, id_key_);
  if (id_value == nullptr) return unexpected(NewError(id_key_, " not found in JSON context"));
  std::string id;
  if (auto r = DecodeValue(*id_value, id); !r) return unexpected(NewError(id_key_).Base(std::move(r.error())));

  const Json* settings = &obj;
  if (!config_key_.empty()) {
    settings = ExactField(obj, config_key_);
    // A missing config key is no error: the creator gets an empty object and the record keeps its
    // defaults.
    if (settings == nullptr) settings = &kEmpty;
  }
  auto config = LoadWithID(*settings, id);
  if (!config) return unexpected(std::move(config.error()));
  return Loaded{std::move(*config), std::move(id)};
}

}  // namespace zerran::infra::conf
