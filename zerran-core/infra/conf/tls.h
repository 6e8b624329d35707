#pragma once
// "tlsSettings" -> zerran.core.transport.internet.tls.Config.
#include <optional>
#include <string>
#include <vector>

#include "zerran-core/infra/conf/buildable.h"
#include "zerran-core/infra/conf/cfgcommon/shapes.h"

namespace zerran::infra::conf {

struct TLSCertConfig {
  std::string cert_file;              // read from the file system when not empty
  std::vector<std::string> cert_str;  // PEM lines, used when no file is named
  std::string key_file;
  std::vector<std::string> key_str;
  std::string usage;
};
Result<void> Decode(const Json& j, TLSCertConfig& out);

struct TLSConfig final : Buildable {
  bool insecure = false;
  std::vector<TLSCertConfig> certs;
  std::string server_name;
  std::optional<cfgcommon::StringList> alpn;
  bool enable_session_resumption = false;
  bool disable_system_root = false;
  std::optional<std::vector<std::string>> pinned_peer_certificate_chain_sha256;  // standard Base64
  bool verify_client_certificate = false;

  // Fails with "failed to parse certificate" / "failed to parse key" (the cause inside), or with
  // the Base64 decoder's error for a bad pinned hash.
  Result<MessagePtr> Build() const override;
};
Result<void> Decode(const Json& j, TLSConfig& out);

// Standard Base64 with padding; fails with "illegal base64 data at input byte " + offset.
Result<std::string> DecodeBase64(std::string_view text);

}  // namespace zerran::infra::conf
