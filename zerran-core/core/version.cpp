/*
 * Supplies the version text as a view of a static literal.
 */
#include "zerran-core/core/version.h"

namespace zerran::core {

std::string_view Version() { return "4.45.0"; }

}  // namespace zerran::core
