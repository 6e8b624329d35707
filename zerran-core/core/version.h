#pragma once
#include <string_view>

namespace zerran::core {

// The version the engine reports in its start line and in `zerran version`.
std::string_view Version();

}  // namespace zerran::core
