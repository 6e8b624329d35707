#pragma once
// What an evaluation gave: the raw JSON result or the error, decoded on request.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tavora/errors.h"

namespace tavora {

class Value {
 public:
  explicit Value(Result<nlohmann::json> raw) : raw_(std::move(raw)) {}

  const Error* Err() const { return raw_ ? nullptr : &raw_.error(); }
  const Result<nlohmann::json>& Raw() const { return raw_; }

  // Decodes into any type the JSON library can fill, a caller's record with its from_json
  // included. The evaluation's error, or the decoding's, is the failure.
  template <typename T>
  Result<T> To() const {
    if (!raw_) return std::unexpected(raw_.error());
    try {
      return raw_->get<T>();
    } catch (const nlohmann::json::exception& e) {
      return Fail(e.what());
    }
  }

  Result<std::int64_t> Int() const { return To<std::int64_t>(); }
  Result<double> Float() const { return To<double>(); }
  Result<std::string> String() const { return To<std::string>(); }
  Result<bool> Bool() const { return To<bool>(); }
  Result<std::vector<nlohmann::json>> Array() const { return To<std::vector<nlohmann::json>>(); }
  Result<nlohmann::json::object_t> Object() const { return To<nlohmann::json::object_t>(); }

 private:
  Result<nlohmann::json> raw_;
};

}  // namespace tavora
