#pragma once
// Header obfuscators of stream transports: a disguise wrapped around a connection, on the client
// side when dialing and on the server side when accepting.
#include <memory>

#include "zerran-core/common/common.h"
#include "zerran-core/common/errors/errors.h"
#include "zerran-core/transport/internet/connection.h"

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace zerran::transport::internet {

class ConnectionAuthenticator : public common::Object {
 public:
  virtual ConnectionPtr Client(ConnectionPtr conn) = 0;
  virtual ConnectionPtr Server(ConnectionPtr conn) = 0;
};

// The obfuscator a decoded header record describes (through the creator registry); "not a
// ConnectionAuthenticator" when the record makes something else.
Result<std::shared_ptr<ConnectionAuthenticator>> CreateConnectionAuthenticator(const google::protobuf::Message& settings);

}  // namespace zerran::transport::internet
