#pragma once
// Failures of the desktop's platform layer are values, as everywhere in this program. The layer
// also builds for Windows with mingw-w64, where the engine's error record (and its libraries) are
// not there, so it carries its own small record: the text a message box or the log shows.
#include <expected>
#include <string>
#include <utility>

namespace orbalin::platform {

struct Error {
  std::string text;
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> Fail(std::string text) { return std::unexpected(Error{std::move(text)}); }

}  // namespace orbalin::platform
