#pragma once
// One HTTP POST with the service's headers, bounded in time and in the size of the reply.
#include <string>
#include <string_view>

#include "orbalin/pkg/api/client.h"

namespace orbalin::pkg::api {

// The reply body whatever the HTTP status (only the body's code matters to the service client),
// or a transport error naming the address.
Result<std::string> HTTPPost(const ClientSettings& settings, std::string_view url, std::string_view body);

}  // namespace orbalin::pkg::api
