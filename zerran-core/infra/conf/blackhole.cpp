/*
 * Turns blackhole outbound settings into their protobuf message in two steps. Decoding keeps the
 * response as raw JSON; Build then lets the loader choose a response kind, builds that kind and
 * stores the result as a typed message.
 */
#include "zerran-core/infra/conf/blackhole.h"

#include "zerran-core/common/serial/typed_message.h"
#include "zerran-core/proxy/blackhole/config.pb.h"

namespace zerran::infra::conf {

namespace blackhole = ::zerran::core::proxy::blackhole;

// The response kinds carry no settings; the rest of the response object is ignored.
Result<void> Decode(const Json& j, NoneResponseConfig&) { return DecodeObject(j, "NoneResponse", {}); }
Result<void> Decode(const Json& j, HTTPResponseConfig&) { return DecodeObject(j, "HTTPResponse", {}); }

Result<MessagePtr> NoneResponseConfig::Build() const { return std::make_unique<blackhole::NoneResponse>(); }
Result<MessagePtr> HTTPResponseConfig::Build() const { return std::make_unique<blackhole::HTTPResponse>(); }

const JSONConfigLoader& BlackholeResponseLoader() {
  // Created on the first call and shared by later ones; the language runs this initialization once
  // even if several threads arrive together.
  static const JSONConfigLoader loader(
      {{"none", CreatorOf<NoneResponseConfig>()}, {"http", CreatorOf<HTTPResponseConfig>()}}, "type", "");
  return loader;
}

Result<void> Decode(const Json& j, BlackholeConfig& out) {
  return DecodeObject(j, "BlackholeConfig", {Bind("response", out.response)});
}

Result<MessagePtr> BlackholeConfig::Build() const {
  auto config = std::make_unique<blackhole::Config>();
  // With no response the field stays unset, while {"type": "http"} stores a typed HTTPResponse.
  if (response) {
    auto loaded = BlackholeResponseLoader().Load(*response);
    if (!loaded) {
      return unexpected(NewError("Config: Failed to parse Blackhole response config.").Base(std::move(loaded.error())));
    }
    auto built = loaded->config->Build();
    if (!built) return unexpected(std::move(built.error()));
    *config->mutable_response() = common::serial::ToTypedMessage(**built);
  }
  return config;
}

}  // namespace zerran::infra::conf
