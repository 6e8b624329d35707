#pragma once
// Engine switches from the environment: each is read under its own name ("zerran.buf.readv") and
// then under its normalised name ("ZERRAN_BUF_READV").
#include <optional>
#include <string>
#include <string_view>

namespace zerran::common::platform {

// "zerran.buf.readv" -> "ZERRAN_BUF_READV" (trimmed, upper-cased, dots as underscores).
std::string NormalizeEnvName(std::string_view name);
std::optional<std::string> EnvFlag(std::string_view name);

}  // namespace zerran::common::platform
