#pragma once
// Chooses a settings record by a name and fills it from JSON: the protocol name tables, the
// blackhole responses and the transport header kinds all read their objects this way.
#include <concepts>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "zerran-core/infra/conf/buildable.h"
#include "zerran-core/infra/conf/json/decode.h"

namespace zerran::infra::conf {

// Makes the named record and fills it from its JSON value.
using ConfigCreator = std::function<Result<std::unique_ptr<Buildable>>(const Json& raw)>;
using ConfigCreatorCache = std::map<std::string, ConfigCreator, std::less<>>;

// The creator of a record type that decodes itself (see SelfDecoding).
template <SelfDecoding T>
  requires std::derived_from<T, Buildable>
ConfigCreator CreatorOf() {
  return [](const Json& raw) -> Result<std::unique_ptr<Buildable>> {
    auto record = std::make_unique<T>();
    if (auto r = Decode(raw, *record); !r) return unexpected(std::move(r.error()));
    return record;
  };
}

class JSONConfigLoader {
 public:
  // An empty config_key means the record is read from the whole object (beside its id).
  JSONConfigLoader(ConfigCreatorCache cache, std::string id_key, std::string config_key)
      : cache_(std::move(cache)), id_key_(std::move(id_key)), config_key_(std::move(config_key)) {}

  // The id is lower-cased; an id not in the table fails with "unknown config id: " + id.
  Result<std::unique_ptr<Buildable>> LoadWithID(const Json& raw, std::string_view id) const;

  struct Loaded {
    std::unique_ptr<Buildable> config;
    std::string id;  // as written under the id key
  };
  // Reads the id under the id key (idKey + " not found in JSON context" when it is missing), then
  // the record from the value under the config key ({} when missing) or from the whole object.
  Result<Loaded> Load(const Json& raw) const;

 private:
  ConfigCreatorCache cache_;
  std::string id_key_;
  std::string config_key_;
};

}  // namespace zerran::infra::conf
