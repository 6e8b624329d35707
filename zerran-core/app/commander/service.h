#pragma once
// What the control API serves: any object that can put itself on the gRPC server being built.
#include "zerran-core/common/common.h"

namespace grpc {
class ServerBuilder;
}

namespace zerran::app::commander {

class Service : public common::Object {
 public:
  // Called once per server build, before the server starts.
  virtual void Register(grpc::ServerBuilder& builder) = 0;
};

}  // namespace zerran::app::commander
