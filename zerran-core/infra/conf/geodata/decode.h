#pragma once
// Decoding of geo data messages, shared by the loaders.
#include <string_view>

#include <google/protobuf/message_lite.h>

#include "zerran-core/common/errors/errors.h"

namespace zerran::infra::conf::geodata {

// Fails with "proto: cannot parse invalid wire-format data" when the bytes are not one message.
Result<void> DecodeMessage(std::string_view bytes, google::protobuf::MessageLite& out);

}  // namespace zerran::infra::conf::geodata
