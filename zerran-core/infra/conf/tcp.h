#pragma once
// "tcpSettings" -> zerran.core.transport.internet.tcp.Config, with the TCP header kinds read by the
// TCP header loader (id key "type": "none", "http").
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zerran-core/infra/conf/buildable.h"
#include "zerran-core/infra/conf/cfgcommon/shapes.h"
#include "zerran-core/infra/conf/loader.h"

namespace zerran::infra::conf {

// The values of one HTTP header; a null value is kept as absent so the build can refuse it.
struct HTTPHeaderValues {
  std::optional<cfgcommon::StringList> values;
};
Result<void> Decode(const Json& j, HTTPHeaderValues& out);
// Sorted by name.
using HTTPHeaderMap = std::map<std::string, HTTPHeaderValues>;
using HTTPHeaderList = std::vector<std::pair<std::string, std::vector<std::string>>>;
// The headers in name order; a null value fails with "empty HTTP header value: " + name.
Result<HTTPHeaderList> CheckedHTTPHeaders(const HTTPHeaderMap& headers);

struct AuthenticatorRequest {
  std::string version;
  std::string method;
  cfgcommon::StringList path;  // empty builds as ["/"]
  HTTPHeaderMap headers;       // when given, replaces the default headers
};
Result<void> Decode(const Json& j, AuthenticatorRequest& out);

struct AuthenticatorResponse {
  std::string version;
  std::string status;
  std::string reason;
  HTTPHeaderMap headers;
};
Result<void> Decode(const Json& j, AuthenticatorResponse& out);

// The "http" header kind -> zerran.core.transport.internet.headers.http.Config. Request and response
// are always built, from their defaults when absent.
struct HTTPAuthenticator final : Buildable {
  AuthenticatorRequest request;
  AuthenticatorResponse response;
  Result<MessagePtr> Build() const override;
};
Result<void> Decode(const Json& j, HTTPAuthenticator& out);

// The "none" header kind -> zerran.core.transport.internet.headers.noop.ConnectionConfig.
struct NoOpConnectionAuthenticator final : Buildable {
  Result<MessagePtr> Build() const override;
};
Result<void> Decode(const Json& j, NoOpConnectionAuthenticator& out);

const JSONConfigLoader& TCPHeaderLoader();

struct TCPConfig final : Buildable {
  std::optional<Json> header_config;  // read by TCPHeaderLoader at build time
  bool accept_proxy_protocol = false;
  // A header that does not load or build fails with "invalid TCP header config".
  Result<MessagePtr> Build() const override;
};
Result<void> Decode(const Json& j, TCPConfig& out);

}  // namespace zerran::infra::conf
