/*
 * Builds the TCP transport settings, including an optional header kind that imitates HTTP.
 * TCPConfig keeps the header as raw JSON; its Build passes that to the loader, which picks a type
 * by the "type" key, and then builds the result and wraps it as a typed message. The HTTP kind
 * fills its request and response from the given values or from defaults. Header values are checked
 * during the build and not while decoding, so a null value is reported there with the name of its
 * header.
 */
#include "zerran-core/infra/conf/tcp.h"

#include "zerran-core/common/serial/typed_message.h"
#include "zerran-core/transport/internet/headers/http/config.pb.h"
#include "zerran-core/transport/internet/headers/noop/config.pb.h"
#include "zerran-core/transport/internet/tcp/config.pb.h"

namespace zerran::infra::conf {
namespace {

namespace httpheader = ::zerran::core::transport::internet::headers::http;

// Reserved example names rather than real sites: the disguise only needs plausible hosts.
const HTTPHeaderList& DefaultRequestHeaders() {
  // Built on the first call and shared by reference afterwards. It has the same list form that
  // CheckedHTTPHeaders returns, so AddHeaders can write either one. A header may carry several
  // values, as Host does here.
  static const HTTPHeaderList headers{
      {"Host", {"www.example.com", "www.example.net"}},
      {"User-Agent",
       {"Mozilla/5.0 (Windows NT 10.0; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/53.0.2785.143 "
        "Safari/537.36",
        "Mozilla/5.0 (iPhone; CPU iPhone OS 10_0_2 like Mac OS X) AppleWebKit/601.1 (KHTML, like Gecko) "
        "CriOS/53.0.2785.109 Mobile/14A456 Safari/601.1.46"}},
      {"Accept-Encoding", {"gzip, deflate"}},
      {"Connection", {"keep-alive"}},
      {"Pragma", {"no-cache"}},
  };
  return headers;
}

// The response counterpart, used when the response gives no headers of its own.
const HTTPHeaderList& DefaultResponseHeaders() {
  static const HTTPHeaderList headers{
      {"Content-Type", {"application/octet-stream", "video/mpeg"}},
      {"Transfer-Encoding", {"chunked"}},
      {"Connection", {"keep-alive"}},
      {"Pragma", {"no-cache"}},
      {"Cache-Control", {"private", "no-cache"}},
  };
  return headers;
}

// Works for any repeated field whose elements have set_name and add_value. It appends, so whatever
// the field already holds stays.
template <typename Repeated>
void AddHeaders(const HTTPHeaderList& list, Repeated& out) {
  for (const auto& [name, values] : list) {
    auto* h = out.Add();
    h->set_name(name);
    for (const auto& v : values) h->add_value(v);
  }
}

// The given headers, or the defaults when none are given.
template <typename Repeated>
Result<void> SetHeaders(const HTTPHeaderMap& given, const HTTPHeaderList& defaults, Repeated& out) {
  // Given headers replace the defaults as a whole and are not merged with them: a map holding only
  // "Host" also drops the default "User-Agent".
  if (given.empty()) {
    AddHeaders(defaults, out);
    return {};
  }
  // The whole map is checked before anything is added, so a failure leaves the output untouched.
  auto list = CheckedHTTPHeaders(given);
  if (!list) return unexpected(std::move(list.error()));
  AddHeaders(*list, out);
  return {};
}

}  // namespace

// Null is accepted here because this function does not know the header's name; CheckedHTTPHeaders
// refuses it later and can name it. Other values go through a local list, so a failed read does
// not change the output.
Result<void> Decode(const Json& j, HTTPHeaderValues& out) {
  if (j.is_null()) {
    out.values.reset();
    return {};
  }
  cfgcommon::StringList list;
  if (auto r = Decode(j, list); !r) return r;
  out.values = std::move(list);
  return {};
}

// Stops at the first absent value in name order. A list that is present but empty passes and gives
// a header without values.
Result<HTTPHeaderList> CheckedHTTPHeaders(const HTTPHeaderMap& headers) {
  HTTPHeaderList list;
  for (const auto& [name, value] : headers) {
    if (!value.values) return unexpected(NewError("empty HTTP header value: ", name).AtError());
    list.emplace_back(name, value.values->items);
  }
  return list;
}

Result<void> Decode(const Json& j, AuthenticatorRequest& out) {
  return DecodeObject(j, "AuthenticatorRequest",
                      {Bind("version", out.version), Bind("method", out.method), Bind("path", out.path),
                       Bind("headers", out.headers)});
}

Result<void> Decode(const Json& j, AuthenticatorResponse& out) {
  return DecodeObject(j, "AuthenticatorResponse",
                      {Bind("version", out.version), Bind("status", out.status), Bind("reason", out.reason),
                       Bind("headers", out.headers)});
}

Result<void> Decode(const Json& j, HTTPAuthenticator& out) {
  return DecodeObject(j, "Authenticator", {Bind("request", out.request), Bind("response", out.response)});
}

// Empty version and method texts leave their fields unset, while the path and the headers always
// get a value or a default. The request is finished first, so when both sides have a bad header
// the error names the one in the request.
Result<MessagePtr> HTTPAuthenticator::Build() const {
  auto config = std::make_unique<httpheader::Config>();

  auto* req = config->mutable_request();
  if (!request.version.empty()) req->mutable_version()->set_value(request.version);
  if (!request.method.empty()) req->mutable_method()->set_value(request.method);
  if (request.path.items.empty()) {
    req->add_uri("/");
  } else {
    for (const auto& p : request.path.items) req->add_uri(p);
  }
  if (auto r = SetHeaders(request.headers, DefaultRequestHeaders(), *req->mutable_header()); !r) {
    return unexpected(std::move(r.error()));
  }

  auto* resp = config->mutable_response();
  if (!response.version.empty()) resp->mutable_version()->set_value(response.version);
  // Either text is enough to create the status, and the missing one is filled in: "204" alone
  // builds as code "204" with reason "OK". With both empty the status stays unset.
  if (!response.status.empty() || !response.reason.empty()) {
    auto* status = resp->mutable_status();
    status->set_code(response.status.empty() ? "200" : response.status);
    status->set_reason(response.reason.empty() ? "OK" : response.reason);
  }
  if (auto r = SetHeaders(response.headers, DefaultResponseHeaders(), *resp->mutable_header()); !r) {
    return unexpected(std::move(r.error()));
  }
  return config;
}

// This kind has no settings, so no key is bound.
Result<void> Decode(const Json& j, NoOpConnectionAuthenticator&) { return DecodeObject(j, "NoOpConnection", {}); }

// The empty message is the whole result; its type alone tells which header kind was chosen.
Result<MessagePtr> NoOpConnectionAuthenticator::Build() const {
  return std::make_unique<::zerran::core::transport::internet::headers::noop::ConnectionConfig>();
}

// Created on first use and shared from then on. A new header kind needs an entry here, with a
// Buildable type and a Decode overload for it.
const JSONConfigLoader& TCPHeaderLoader() {
  static const JSONConfigLoader loader(
      {{"none", CreatorOf<NoOpConnectionAuthenticator>()}, {"http", CreatorOf<HTTPAuthenticator>()}}, "type", "");
  return loader;
}

Result<void> Decode(const Json& j, TCPConfig& out) {
  return DecodeObject(j, "TCPConfig",
                      {Bind("header", out.header_config), Bind("acceptProxyProtocol", out.accept_proxy_protocol)});
}

// The header is interpreted only now, so an unknown kind or a bad header setting passes Decode and
// fails here.
Result<MessagePtr> TCPConfig::Build() const {
  auto config = std::make_unique<::zerran::core::transport::internet::tcp::Config>();
  // Without a header the settings field stays unset, which differs from the kind "none": that one
  // stores a noop ConnectionConfig.
  if (header_config) {
    auto loaded = TCPHeaderLoader().Load(*header_config);
    if (!loaded) return unexpected(NewError("invalid TCP header config").Base(std::move(loaded.error())).AtError());
    // Loading and building fail with the same outer text; the chained cause tells them apart.
    auto built = loaded->config->Build();
    if (!built) return unexpected(NewError("invalid TCP header config").Base(std::move(built.error())).AtError());
    *config->mutable_header_settings() = common::serial::ToTypedMessage(**built);
  }
  config->set_accept_proxy_protocol(accept_proxy_protocol);
  return config;
}

}  // namespace zerran::infra::conf
