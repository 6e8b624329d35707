/*
 * Builds a connection disguise from its settings message and checks that the result has the right
 * type.
 */
#include "zerran-core/transport/internet/authenticator.h"

#include "zerran-core/common/registry/registry.h"
#include "zerran-core/transport/internet/errors.h"

namespace zerran::transport::internet {

Result<std::shared_ptr<ConnectionAuthenticator>> CreateConnectionAuthenticator(const google::protobuf::Message& settings) {
  // Creation gets an empty context, so the creator finds no engine values in it.
  auto object = common::CreateObject(common::Context(), settings);
  if (!object) return unexpected(std::move(object.error()));
  auto auth = std::dynamic_pointer_cast<ConnectionAuthenticator>(*object);
  if (!auth) return unexpected(NewError("not a ConnectionAuthenticator"));
  return auth;
}

}  // namespace zerran::transport::internet
