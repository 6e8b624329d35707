#pragma once
// The launcher's failures: a text that reads as the browser or the page said it. The launcher
// stands alone (no engine below it), so it carries its own small error record.
#include <expected>
#include <string>
#include <utility>

namespace tavora {

struct Error {
  std::string message;
};

template <typename T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> Fail(std::string message) { return std::unexpected(Error{std::move(message)}); }

}  // namespace tavora
