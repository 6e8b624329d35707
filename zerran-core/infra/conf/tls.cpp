/*
 * Builds the TLS settings from decoded JSON. Certificates and keys come from a file or from lines
 * in the document, and files are read while building, so a missing file fails the build and not
 * the decoding. Pinned chain hashes arrive as base64 text and are stored as raw bytes through
 * DecodeBase64, a strict decoder that reports the position of the first bad byte. Any failure
 * returns at once and drops the partly filled message.
 */
#include "zerran-core/infra/conf/tls.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "zerran-core/infra/conf/words.h"
#include "zerran-core/transport/internet/tls/config.pb.h"

namespace zerran::infra::conf {
namespace {

namespace tls = ::zerran::core::transport::internet::tls;

// Binary mode keeps the bytes exactly as stored, without newline translation. An empty file is not
// an error and gives an empty string.
Result<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return unexpected(NewError("open ", path, ": ", std::strerror(errno)));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Reaching the end of the file does not set this state; only a real read error does.
  if (in.bad()) return unexpected(NewError("read ", path, ": ", std::strerror(errno)));
  return bytes;
}

// Newlines go between the lines only, so "a" and "b" join without one at the end.
std::string JoinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

// The file wins when both are given, and the lines are then ignored. The error for two empty
// sources can come only from a certificate, because Build asks for a key only when one is present.
Result<std::string> ReadFileOrString(const std::string& file, const std::vector<std::string>& lines) {
  if (!file.empty()) return ReadFile(file);
  if (!lines.empty()) return JoinLines(lines);
  return unexpected(NewError("both file and bytes are empty."));
}

// Maps the standard alphabet to 0..63. The "=" sign gives -1 too, so the caller must handle it
// before calling this.
int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

Error IllegalBase64(std::size_t offset) { return NewError("illegal base64 data at input byte ", offset); }

}  // namespace

// Collects four sextets, 24 bits, and writes them as three bytes: "TWFu" gives "Man". Padding is
// required, so "TQ==" decodes to "M" while "TQ" fails. Error offsets count every input byte, line
// breaks included.
Result<std::string> DecodeBase64(std::string_view text) {
  std::string out;
  std::uint32_t acc = 0;
  int n = 0;        // sextets in the current quantum
  int padding = 0;  // "=" seen so far
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') continue;  // line breaks inside the text are allowed
    if (c == '=') {
      // Only the last quantum may be padded, with two "=" after two sextets or one after three.
      if (n + padding < 2 || n + padding >= 4) return unexpected(IllegalBase64(i));
      ++padding;
      continue;
    }
    const int v = Base64Value(c);
    // Once a "=" has been seen, only more padding or line breaks may follow.
    if (v < 0 || padding > 0) return unexpected(IllegalBase64(i));
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    if (++n == 4) {
      // The casts keep the low 8 bits, so each shift selects one byte of the 24.
      out.push_back(static_cast<char>(acc >> 16));
      out.push_back(static_cast<char>(acc >> 8));
      out.push_back(static_cast<char>(acc));
      acc = 0;
      n = 0;
    }
  }
  // The text ended on a full quantum or was empty; empty text decodes to an empty string.
  if (n == 0 && padding == 0) return out;
  // Past this check n is 2 with two "=" or 3 with one, which is why the else branch below can
  // assume three sextets.
  if (n + padding != 4) return unexpected(IllegalBase64(text.size()));
  if (n == 2) {
    // Two sextets hold 12 bits: one byte and 4 spare bits. For "TQ==" the value is 19 * 64 + 16 =
    // 1232, and 1232 >> 4 is 77, the letter "M".
    out.push_back(static_cast<char>(acc >> 4));
  } else {
    // Three sextets hold 18 bits: two bytes and 2 spare bits, so "TWE=" gives "Ma".
    out.push_back(static_cast<char>(acc >> 10));
    out.push_back(static_cast<char>(acc >> 2));
  }
  return out;
}

Result<void> Decode(const Json& j, TLSCertConfig& out) {
  return DecodeObject(j, "TLSCertConfig",
                      {Bind("certificateFile", out.cert_file), Bind("certificate", out.cert_str),
                       Bind("keyFile", out.key_file), Bind("key", out.key_str), Bind("usage", out.usage)});
}

Result<void> Decode(const Json& j, TLSConfig& out) {
  return DecodeObject(j, "TLSConfig",
                      {Bind("allowInsecure", out.insecure), Bind("certificates", out.certs),
                       Bind("serverName", out.server_name), Bind("alpn", out.alpn),
                       Bind("enableSessionResumption", out.enable_session_resumption),
                       Bind("disableSystemRoot", out.disable_system_root),
                       Bind("pinnedPeerCertificateChainSha256", out.pinned_peer_certificate_chain_sha256),
                       Bind("verifyClientCertificate", out.verify_client_certificate)});
}

// Certificates keep their order in the document. Each failure is wrapped to tell a certificate
// from a key, except for a bad hash, whose base64 error is returned as it is.
Result<MessagePtr> TLSConfig::Build() const {
  auto config = std::make_unique<tls::Config>();
  for (const auto& c : certs) {
    auto* cert = config->add_certificate();
    auto bytes = ReadFileOrString(c.cert_file, c.cert_str);
    if (!bytes) return unexpected(NewError("failed to parse certificate").Base(std::move(bytes.error())));
    cert->set_certificate(std::move(*bytes));
    // A certificate without key is allowed (a trusted root, say).
    if (!c.key_file.empty() || !c.key_str.empty()) {
      auto key = ReadFileOrString(c.key_file, c.key_str);
      if (!key) return unexpected(NewError("failed to parse key").Base(std::move(key.error())));
      cert->set_key(std::move(*key));
    }
    cert->set_usage(WordValue<tls::Certificate::Usage>({{"encipherment", tls::Certificate::ENCIPHERMENT},
                                                        {"verify", tls::Certificate::AUTHORITY_VERIFY},
                                                        {"issue", tls::Certificate::AUTHORITY_ISSUE},
                                                        {"verifyclient", tls::Certificate::AUTHORITY_VERIFY_CLIENT}},
                                                       c.usage, tls::Certificate::ENCIPHERMENT));
  }
  config->set_allow_insecure(insecure);
  if (!server_name.empty()) config->set_server_name(server_name);
  // An absent list and an empty one have the same result: no protocol is added.
  if (alpn) {
    for (const auto& p : alpn->items) config->add_next_protocol(p);
  }
  config->set_enable_session_resumption(enable_session_resumption);
  config->set_disable_system_root(disable_system_root);
  // Each text must decode on its own; one bad entry fails the whole build rather than being
  // skipped, so no pin is lost unnoticed.
  if (pinned_peer_certificate_chain_sha256) {
    for (const auto& text : *pinned_peer_certificate_chain_sha256) {
      auto hash = DecodeBase64(text);
      if (!hash) return unexpected(std::move(hash.error()));
      config->add_pinned_peer_certificate_chain_sha256(std::move(*hash));
    }
  }
  config->set_verify_client_certificate(verify_client_certificate);
  return config;
}

}  // namespace zerran::infra::conf
