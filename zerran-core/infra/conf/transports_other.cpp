// HTTP/2, domain socket, QUIC and gRPC settings.
#include "zerran-core/infra/conf/transports_other.h"

#include "zerran-core/common/protocol/headers.pb.h"
#include "zerran-core/common/serial/typed_message.h"
#include "zerran-core/infra/conf/words.h"
#include "zerran-core/transport/internet/domainsocket/config.pb.h"
#include "zerran-core/transport/internet/grpc/config.pb.h"
#include "zerran-core/transport/internet/http/config.pb.h"
#include "zerran-core/transport/internet/quic/config.pb.h"

namespace zerran::infra::conf {

namespace internet = ::zerran::core::transport::internet;
namespace protocol = ::zerran::core::common::protocol;

Result<void> Decode(const Json& j, HTTPConfig& out) {
  return DecodeObject(j, "HTTPConfig",
                      {Bind("host", out.host), Bind("path", out.path), Bind("method", out.method),
                       Bind("headers", out.headers)});
}

// Fails only when CheckedHTTPHeaders refuses the headers, and passes that error on unwrapped. An
// absent host adds no host entries, the same as an empty list.
Result<MessagePtr> HTTPConfig::Build() const {
  auto config = std::make_unique<internet::http::Config>();
  if (host) {
    for (const auto& h : host->items) config->add_host(h);
  }
  config->set_path(path);
  config->set_method(method);
  auto list = CheckedHTTPHeaders(headers);
  if (!list) return unexpected(std::move(list.error()));
  // One header entry per name, holding all its values: a name with two values gives one entry with
  // two value fields, not two entries.
  for (const auto& [name, values] : *list) {
    auto* h = config->add_header();
    h->set_name(name);
    for (const auto& v : values) h->add_value(v);
  }
  return config;
}

Result<void> Decode(const Json& j, DomainSocketConfig& out) {
  return DecodeObject(j, "DomainSocketConfig",
                      {Bind("path", out.path), Bind("abstract", out.abstract), Bind("padding", out.padding)});
}

// Copies the three fields unchanged and has no failing path.
Result<MessagePtr> DomainSocketConfig::Build() const {
  auto config = std::make_unique<internet::domainsocket::Config>();
  config->set_path(path);
  config->set_abstract(abstract);
  config->set_padding(padding);
  return config;
}

Result<void> Decode(const Json& j, QUICConfig& out) {
  return DecodeObject(j, "QUICConfig",
                      {Bind("security", out.security), Bind("key", out.key), Bind("header", out.header_config)});
}

// The header goes through the loader mKCP also uses, so the same "type" words are accepted.
// Loading picks and decodes the header's record, building turns it into a message, and either step
// can fail with its own wrapped error. Without a header the field stays unset.
Result<MessagePtr> QUICConfig::Build() const {
  auto config = std::make_unique<internet::quic::Config>();
  config->set_key(key);
  if (header_config) {
    auto loaded = KCPHeaderLoader().Load(*header_config);
    if (!loaded) return unexpected(NewError("invalid QUIC header config.").Base(std::move(loaded.error())).AtError());
    auto built = loaded->config->Build();
    if (!built) return unexpected(NewError("invalid QUIC header config").Base(std::move(built.error())).AtError());
    *config->mutable_header() = common::serial::ToTypedMessage(**built);
  }
  // Unlike the header, the security message is set on every successful build. Words match in any
  // case, so "AES-128-GCM" gives AES128_GCM, while an empty or unlisted word such as "auto" gives
  // NONE; the VMess account's table falls back to AUTO instead.
  config->mutable_security()->set_type(WordValue<protocol::SecurityType>(
      {{"aes-128-gcm", protocol::AES128_GCM}, {"chacha20-poly1305", protocol::CHACHA20_POLY1305}}, security,
      protocol::NONE));
  return config;
}

Result<void> Decode(const Json& j, GunConfig& out) {
  return DecodeObject(j, "GunConfig", {Bind("serviceName", out.service_name)});
}

// The service name is copied as written, even when empty, so this build cannot fail.
Result<MessagePtr> GunConfig::Build() const {
  auto config = std::make_unique<internet::grpc::Config>();
  config->set_service_name(service_name);
  return config;
}

}  // namespace zerran::infra::conf
