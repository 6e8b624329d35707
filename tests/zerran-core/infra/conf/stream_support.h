#pragma once
// Reading and building stream settings the way an inbound or outbound object does.
#include <memory>
#include <string_view>

#include "support/proto_text.h"
#include "zerran-core/infra/conf/transport.h"
#include "zerran-core/transport/internet/config.pb.h"

namespace zerran::infra::conf::testing {

using zerran::testing::EqualsText;
using zerran::testing::Unpack;
namespace internet = ::zerran::core::transport::internet;

// The record name of the TLS security settings.
inline constexpr const char* kTLS = "zerran.core.transport.internet.tls.Config";

inline Result<std::unique_ptr<internet::StreamConfig>> BuildStream(std::string_view json) {
  StreamConfig stream;
  if (auto r = Decode(Json::parse(json), stream); !r) return unexpected(std::move(r.error()));
  return stream.Build();
}

// The built settings of one transport entry of a stream.
inline std::unique_ptr<google::protobuf::Message> EntrySettings(const internet::StreamConfig& s, int index) {
  return Unpack(s.transport_settings(index).settings());
}

// Builds a settings record of type T from JSON.
template <typename T>
Result<MessagePtr> BuildRecord(std::string_view json) {
  T record;
  if (auto r = Decode(Json::parse(json), record); !r) return unexpected(std::move(r.error()));
  return record.Build();
}

}  // namespace zerran::infra::conf::testing
