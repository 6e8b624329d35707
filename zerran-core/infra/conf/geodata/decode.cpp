#include "zerran-core/infra/conf/geodata/decode.h"

namespace zerran::infra::conf::geodata {

Result<void> DecodeMessage(std::string_view bytes, google::protobuf::MessageLite& out) {
  // ParseFromArray takes an int size; files past 2 GiB are not geo data files.
  if (bytes.size() > static_cast<std::size_t>(INT32_MAX) || !out.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
    return unexpected(Error({}, "proto: cannot parse invalid wire-format data"));
  }
  return {};
}

}  // namespace zerran::infra::conf::geodata
