#pragma once
// Records of any type travel as a TypedMessage: the full Protocol Buffers name and the bytes.
#include <memory>
#include <optional>
#include <string>

#include "zerran-core/common/errors/errors.h"
#include "zerran-core/common/serial/typed_message.pb.h"

namespace zerran::common::serial {

using TypedMessage = ::zerran::core::common::serial::TypedMessage;

std::optional<TypedMessage> ToTypedMessage(const google::protobuf::Message* message);
inline TypedMessage ToTypedMessage(const google::protobuf::Message& message) { return *ToTypedMessage(&message); }
// A new empty message of the named type; "Serial: Unknown type: <name>" when there is none.
Result<std::unique_ptr<google::protobuf::Message>> GetInstance(const std::string& name);
// The record a TypedMessage carries.
Result<std::unique_ptr<google::protobuf::Message>> GetInstance(const TypedMessage& typed);

}  // namespace zerran::common::serial
