#pragma once
// How a reply body appears in the log: its code and message as they came, the enciphered payload
// only by its size.
#include <string>
#include <string_view>

namespace orbalin::pkg::api {

std::string DescribeReplyForLog(std::string_view body);

}  // namespace orbalin::pkg::api
