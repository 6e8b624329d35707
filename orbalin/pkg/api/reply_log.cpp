#include "orbalin/pkg/api/reply_log.h"

#include <nlohmann/json.hpp>

namespace orbalin::pkg::api {
namespace {

constexpr std::size_t kShownBytesOfOddReply = 200;

}  // namespace

std::string DescribeReplyForLog(std::string_view body) {
  auto j = nlohmann::ordered_json::parse(body, nullptr, false);
  if (j.is_object()) {
    if (auto data = j.find("data"); data != j.end() && data->is_string() && !data->get_ref<const std::string&>().empty()) {
      *data = "(" + std::to_string(data->get_ref<const std::string&>().size()) + " characters enciphered)";
    }
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  }
  // Not the service's shape (an error page from something in between): the start of it, on one
  // line, is what tells a reader where the request went.
  std::string shown(body.substr(0, kShownBytesOfOddReply));
  for (char& c : shown) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  return "(not JSON, " + std::to_string(body.size()) + " bytes) " + shown;
}

}  // namespace orbalin::pkg::api
