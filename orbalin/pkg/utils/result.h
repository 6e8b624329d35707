#pragma once
// Failures of the desktop's own code: a text for the log or the user, carried as a value.
#include <expected>
#include <string>

namespace orbalin::pkg::utils {

struct Error {
  std::string text;
};

template <typename T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> Fail(std::string text) { return std::unexpected(Error{std::move(text)}); }

}  // namespace orbalin::pkg::utils
