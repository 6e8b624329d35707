#pragma once
// A settings record read from the document, buildable into its typed Protocol Buffers message.
#include <memory>

#include "zerran-core/common/errors/errors.h"

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace zerran::infra::conf {

using MessagePtr = std::unique_ptr<google::protobuf::Message>;

class Buildable {
 public:
  virtual ~Buildable() = default;
  virtual Result<MessagePtr> Build() const = 0;
};

}  // namespace zerran::infra::conf
