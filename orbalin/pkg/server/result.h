#pragma once
// Failures of the web UI are texts meant for the user or the log: the sign-in page shows them as
// they come.
#include <string>
#include <utility>

#include <tl/expected.hpp>

namespace orbalin::pkg::server {

template <class T = void>
using Result = tl::expected<T, std::string>;
inline tl::unexpected<std::string> unexpected(std::string text) { return tl::unexpected<std::string>(std::move(text)); }

}  // namespace orbalin::pkg::server
