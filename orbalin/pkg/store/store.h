#pragma once
// The local store: a LevelDB database in <configuration folder>/db holding JSON
// records under three keys. The two records that carry credentials are sealed under the
// platform's per-user data protection; a stored value beginning with '{' is plain JSON and is read
// as it is. Safe for use from several threads (LevelDB is).
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "orbalin/platform/data_protection.h"
#include "orbalin/platform/result.h"

namespace leveldb {
class DB;
}

namespace orbalin::pkg::store {

using platform::Result;
// Records keep their fields in the order written, as the service's encoder does.
using Json = nlohmann::ordered_json;

inline constexpr std::string_view kUserInfo = "userinfo";          // LoginResponse, sealed
inline constexpr std::string_view kLoginRequest = "loginRequest";  // the sign-in form, sealed
inline constexpr std::string_view kProxy = "proxy";                // true/false, plain

// Whether the key's record is sealed.
bool Sealed(std::string_view key);

class Store {
 public:
  // Opens (creating when missing) the database in `folder`. The error is LevelDB's text, e.g. a
  // database another process holds.
  static Result<std::shared_ptr<Store>> Open(const std::string& folder,
                                             std::shared_ptr<platform::DataProtection> protection);
  ~Store();

  // Puts the record's compact JSON under the key.
  Result<> Set(std::string_view key, const Json& record);
  // A record with a to_json for the ordered document keeps its field order; one that only has
  // nlohmann::json's (NLOHMANN_DEFINE_TYPE_* of JSON 3.11.2) comes with its keys sorted.
  template <class T>
  Result<> Set(std::string_view key, const T& record) {
    Json doc;
    try {
      if constexpr (requires(Json& j, const T& r) { nlohmann::to_json(j, r); }) {
        nlohmann::to_json(doc, record);
      } else if constexpr (std::is_convertible_v<const T&, Json>) {
        doc = record;
      } else {
        doc = Json::parse(nlohmann::json(record).dump());
      }
    } catch (const std::exception& e) {
      return platform::Fail(e.what());
    }
    return Set(key, doc);
  }

  // Found: true; absent: false without an error; a store or decoding error otherwise.
  Result<bool> Get(std::string_view key, Json& dest);
  template <class T>
  Result<bool> Get(std::string_view key, T& dest) {
    Json doc;
    auto found = Get(key, doc);
    if (!found || !*found) return found;
    try {
      if constexpr (requires(const Json& j, T& d) { from_json(j, d); }) {
        from_json(doc, dest);
      } else if constexpr (requires(const Json& j, T& d) { j.get_to(d); }) {
        doc.get_to(dest);
      } else {
        nlohmann::json::parse(doc.dump()).get_to(dest);
      }
    } catch (const std::exception& e) {
      return platform::Fail(e.what());
    }
    return true;
  }

  // The "userinfo" record; the error "not found" when there is none.
  Result<Json> GetUserInfo();
  Result<> Delete(std::string_view key);

  // The bytes as LevelDB holds them, for tests of what rests on disk.
  Result<std::string> Raw(std::string_view key);
  Result<> PutRaw(std::string_view key, std::string_view value);

 private:
  Store(std::unique_ptr<leveldb::DB> db, std::shared_ptr<platform::DataProtection> protection);
  std::unique_ptr<leveldb::DB> db_;
  std::shared_ptr<platform::DataProtection> protection_;
};

// The process's store (InitDB): opened once in <config folder>/db.
Result<> InitDB(const std::string& config_dir, std::shared_ptr<platform::DataProtection> protection);
// The store InitDB opened (null before).
std::shared_ptr<Store> DB();

}  // namespace orbalin::pkg::store
