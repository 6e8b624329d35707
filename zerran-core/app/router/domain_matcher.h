#pragma once
// The matcher group of a rule's domain list: linear for short lists, hashed ("mph") for long ones.
#include <memory>

#include <google/protobuf/repeated_ptr_field.h>

#include "zerran-core/common/strmatcher/strmatcher.h"

namespace zerran::core::app::router {
class Domain;
}

namespace zerran::app::router {

using DomainList = google::protobuf::RepeatedPtrField<core::app::router::Domain>;

// Patterns kept as given. Fails with "unsupported domain type" + the type, or "failed to create
// domain matcher" over a regular expression's error.
Result<std::unique_ptr<common::strmatcher::IndexMatcher>> NewDomainMatcher(const DomainList& domains);
// Full and domain patterns lower-cased. Fails with "unsupported domain type" + the type, or a
// regular expression's error.
Result<std::unique_ptr<common::strmatcher::IndexMatcher>> NewMphDomainMatcher(const DomainList& domains);

}  // namespace zerran::app::router
