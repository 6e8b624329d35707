#pragma once
// Loading and building protocol settings the way the document build does.
#include <string_view>

#include "support/proto_text.h"
#include "zerran-core/infra/conf/protocols.h"

namespace zerran::infra::conf::testing {

using zerran::testing::EqualsText;
using zerran::testing::Unpack;

enum class Dir { In, Out };

inline Result<MessagePtr> LoadAndBuild(Dir dir, std::string_view protocol, std::string_view settings) {
  const Json raw = Json::parse(settings);
  auto record = dir == Dir::In ? LoadInboundSettings(protocol, raw) : LoadOutboundSettings(protocol, raw);
  if (!record) return unexpected(std::move(record.error()));
  return (*record)->Build();
}

}  // namespace zerran::infra::conf::testing
