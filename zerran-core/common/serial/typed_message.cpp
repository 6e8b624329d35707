/*
 * Packs a protobuf message into a type name plus its serialized bytes, and unpacks such a record
 * into a new message. Unpacking goes in two steps: the name selects an empty message, then the
 * bytes are parsed into it.
 */
#include "zerran-core/common/serial/typed_message.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

namespace zerran::common::serial {
namespace {

// Plain errors, as the type registry reports them: no origin.
inline constexpr errors::Origin NewError{""};

}  // namespace

std::optional<TypedMessage> ToTypedMessage(const google::protobuf::Message* message) {
  if (message == nullptr) return std::nullopt;
  TypedMessage typed;
  typed.set_type(message->GetDescriptor()->full_name());
  message->SerializeToString(typed.mutable_value());
  return typed;
}

Result<std::unique_ptr<google::protobuf::Message>> GetInstance(const std::string& name) {
  // Knows only the message types whose generated code is linked into the program.
  const auto* desc = google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName(name);
  if (desc == nullptr) return unexpected(NewError("Serial: Unknown type: ", name));
  const auto* prototype = google::protobuf::MessageFactory::generated_factory()->GetPrototype(desc);
  // The factory keeps the prototype; New gives a separate message that the caller owns.
  return std::unique_ptr<google::protobuf::Message>(prototype->New());
}

Result<std::unique_ptr<google::protobuf::Message>> GetInstance(const TypedMessage& typed) {
  auto m = GetInstance(typed.type());
  if (!m) return m;
  if (!(*m)->ParseFromString(typed.value())) {
    // The partly filled message is freed with m, so callers get a complete record or an error.
    return unexpected(NewError("failed to decode ", typed.type()));
  }
  return m;
}

}  // namespace zerran::common::serial
