/*
 * Reads switches from the process environment, trying the name exactly as given before its
 * normalised spelling.
 */
#include "zerran-core/common/platform/env.h"

#include <cctype>
#include <cstdlib>

namespace zerran::common::platform {

std::string NormalizeEnvName(std::string_view name) {
  while (!name.empty() && std::isspace(static_cast<unsigned char>(name.front()))) name.remove_prefix(1);
  while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back()))) name.remove_suffix(1);
  std::string out;
  out.reserve(name.size());
  // The cast to unsigned char is needed because toupper is undefined for negative char values.
  for (char c : name) out.push_back(c == '.' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  return out;
}

std::optional<std::string> EnvFlag(std::string_view name) {
  // A variable that is set but empty still counts as found and stops the search.
  if (const char* v = std::getenv(std::string(name).c_str())) return std::string(v);
  if (const char* v = std::getenv(NormalizeEnvName(name).c_str())) return std::string(v);
  return std::nullopt;
}

}  // namespace zerran::common::platform
