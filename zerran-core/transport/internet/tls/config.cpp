/*
 * Turns a TLS settings record into two OpenSSL contexts, one for dialling and one for serving, and
 * answers their questions while handshakes run. TLSConfigFor finds or makes the TlsConfig of a
 * record, and New and Build fill it once. From then on the server context calls
 * UseServerCertificate and SelectAlpn during handshakes. The list of presented certificates can
 * still change at that stage, so mu_ guards it. The server context holds raw pointers into the
 * TlsConfig, which must therefore stay at its address and outlive the handshakes.
 */
#include "zerran-core/transport/internet/tls/config.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <atomic>
#include <map>
#include <mutex>

#include "zerran-core/transport/internet/tls/config.pb.h"
#include "zerran-core/transport/internet/tls/connection.h"
#include "zerran-core/transport/internet/tls/errors.h"

namespace zerran::transport::internet::tls {
namespace {

namespace ssl = boost::asio::ssl;
using Usage = core::transport::internet::tls::Certificate;

// A certificate with no more than this left counts as expired, so that a peer is not handed one
// about to lapse.
constexpr std::chrono::minutes kRenewBefore{2};
constexpr std::string_view kServerNamePrefix = "experiment:8357";

// ALPN's wire form puts a length byte before each name: "h2" and "http/1.1" become 2, h2, 8,
// http/1.1, which is 12 bytes. Empty names are not allowed there and longer ones do not fit the
// length byte, so both are left out.
std::vector<unsigned char> AlpnWire(const auto& protocols) {
  std::vector<unsigned char> wire;
  for (const auto& p : protocols) {
    if (p.empty() || p.size() > 255) continue;
    wire.push_back(static_cast<unsigned char>(p.size()));
    wire.insert(wire.end(), p.begin(), p.end());
  }
  return wire;
}

std::string Base64(std::span<const std::uint8_t> bytes) {
  // Every 3 bytes started take 4 characters, and EVP_EncodeBlock also writes a terminating zero. A
  // 32-byte hash needs 4 * 11 + 1 = 45, and the resize then cuts it to 44.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Adds every certificate of the PEM text to the store.
Result<void> AppendCerts(X509_STORE* store, std::string_view pem) {
  auto certs = ParseCertificates(pem);
  if (!certs) return unexpected(NewError("failed to append cert").Base(std::move(certs.error())));
  for (auto& c : *certs) {
    // The store takes its own reference, so certs may free its certificates on return.
    if (X509_STORE_add_cert(store, c.get()) != 1) {
      ERR_clear_error();  // the same authority configured twice is not a failure
    }
  }
  return {};
}

// OpenSSL calls this during a server handshake, before it needs the certificate. Returning 1 lets
// the handshake go on, and 0 ends it with an alert.
int UseServerCertificate(SSL* ssl, void* arg) {
  auto* config = static_cast<TlsConfig*>(arg);
  const char* sni = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
  // A client that sends no server name is looked up as the empty name. The returned pointer keeps
  // the pair alive here even if another handshake drops it from the list.
  auto pair = config->CertificateFor(sni != nullptr ? sni : "");
  if (!pair) return 0;
  // The stack only borrows the certificates. SSL_use_cert_and_key takes its own references, and
  // sk_X509_free frees the stack alone; sk_X509_pop_free would also release certificates that the
  // pair still owns.
  STACK_OF(X509)* chain = sk_X509_new_null();
  for (const auto& c : pair->chain) sk_X509_push(chain, c.get());
  const int ok = SSL_use_cert_and_key(ssl, pair->leaf.get(), pair->key.get(), chain, 1);
  sk_X509_free(chain);
  return ok == 1 ? 1 : 0;
}

int SelectAlpn(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in, unsigned int inlen,
               void* arg) {
  const auto* mine = static_cast<const std::vector<unsigned char>*>(arg);
  unsigned char* chosen = nullptr;
  // Our list goes first, so our order decides: with "h2", "http/1.1" here and a client offering
  // "http/1.1", "h2", the choice is "h2". The result points into our list, which must outlive the
  // callback.
  if (SSL_select_next_proto(&chosen, outlen, mine->data(), static_cast<unsigned int>(mine->size()), in, inlen) !=
      OPENSSL_NPN_NEGOTIATED) {
    return SSL_TLSEXT_ERR_NOACK;  // a client offering only other protocols still gets a session
  }
  *out = chosen;
  return SSL_TLSEXT_ERR_OK;
}

}  // namespace

Result<std::shared_ptr<TlsConfig>> TlsConfig::New(const Config& config) {
  // The object is on the heap before Build runs, because Build hands its address to the server
  // context.
  std::shared_ptr<TlsConfig> made(new TlsConfig());
  if (auto built = made->Build(config); !built) return unexpected(std::move(built.error()));
  return made;
}

Result<void> TlsConfig::Build(const Config& config) {
  client_ = std::make_unique<ssl::context>(ssl::context::tls_client);
  server_ = std::make_unique<ssl::context>(ssl::context::tls_server);
  for (auto* ctx : {client_.get(), server_.get()}) {
    SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_2_VERSION);
    if (!config.enable_session_resumption()) {
      SSL_CTX_set_options(ctx->native_handle(), SSL_OP_NO_TICKET);
      SSL_CTX_set_session_cache_mode(ctx->native_handle(), SSL_SESS_CACHE_OFF);
      // In TLS 1.3 the option alone still sends tickets, which nothing could resume.
      SSL_CTX_set_num_tickets(ctx->native_handle(), 0);
    }
  }
  session_resumption_ = config.enable_session_resumption();
  if (session_resumption_) {
    EnableClientSessionCache(client_->native_handle());
    // Sessions of this server are resumed only by this server's configuration.
    static constexpr unsigned char kSessionContext[] = "zerran tls server";
    SSL_CTX_set_session_id_context(server_->native_handle(), kSessionContext, sizeof kSessionContext - 1);
  }
  static std::atomic<std::uint64_t> next_serial{1};
  // Gives each configuration in the process its own number. Relaxed order is enough, since only
  // uniqueness matters.
  serial_ = next_serial.fetch_add(1, std::memory_order_relaxed);

  // Trust roots of the client. Configured authorities are trusted besides the system's roots too:
  // a configured authority that were silently ignored would only fail later with a puzzling error.
  X509_STORE* roots = SSL_CTX_get_cert_store(client_->native_handle());
  bool system_roots = !config.disable_system_root();
  if (config.disable_system_root()) {
    X509_STORE* own = X509_STORE_new();
    Result<void> pool;
    // All certificates except those meant for checking clients go in, including the ones this side
    // presents. With none listed the store stays empty, and no chain can be verified against it.
    for (const auto& c : config.certificate()) {
      if (c.usage() == Usage::AUTHORITY_VERIFY_CLIENT) continue;
      pool = AppendCerts(own, c.certificate());
      if (!pool) break;
    }
    if (pool) {
      // The context takes ownership of own and frees its former store, so roots must be pointed at
      // the new one. Only the other branch has to free own.
      SSL_CTX_set_cert_store(client_->native_handle(), own);
      roots = own;
    } else {
      X509_STORE_free(own);
      NewError("failed to load system root certificate").Base(std::move(pool.error())).WriteToLog();
      system_roots = true;
    }
  }
  if (system_roots) {
    SSL_CTX_set_default_verify_paths(client_->native_handle());
    for (const auto& c : config.certificate()) {
      // An issuing authority is trusted too, so a client with the same settings accepts the
      // certificates it issues.
      if (c.usage() == Usage::AUTHORITY_VERIFY || c.usage() == Usage::AUTHORITY_ISSUE) {
        if (auto added = AppendCerts(roots, c.certificate()); !added) added.error().WriteToLog();
      }
    }
  }
  SSL_CTX_set_verify(client_->native_handle(), config.allow_insecure() ? SSL_VERIFY_NONE : SSL_VERIFY_PEER, nullptr);

  // Client certificates: requested and checked only when asked for.
  if (config.verify_client_certificate()) {
    X509_STORE* client_roots = X509_STORE_new();
    for (const auto& c : config.certificate()) {
      if (c.usage() != Usage::AUTHORITY_VERIFY_CLIENT) continue;
      // A certificate that cannot be read is logged and the rest still load. If none loads, the
      // store is empty and clients are refused.
      if (auto added = AppendCerts(client_roots, c.certificate()); !added) {
        NewError("failed to load client root certificate").Base(std::move(added.error())).WriteToLog();
      }
    }
    SSL_CTX_set_cert_store(server_->native_handle(), client_roots);
    // SSL_VERIFY_PEER alone would only ask for a certificate; the second flag turns away a client
    // that sends none.
    SSL_CTX_set_verify(server_->native_handle(), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  }

  // Sorts out what this side can present: ready pairs and authorities that issue new ones. An
  // unreadable entry is skipped with a warning, so the others still serve. Entries used only for
  // verification have no part here.
  for (const auto& c : config.certificate()) {
    if (c.usage() == Usage::ENCIPHERMENT) {
      auto pair = ParseKeyPair(c.certificate(), c.key());
      if (!pair) {
        NewError("ignoring invalid X509 key pair").Base(std::move(pair.error())).AtWarning().WriteToLog();
        continue;
      }
      // Pairs are shared and constant, so a handshake can go on using one after CertificateFor has
      // removed it from the list.
      presented_.push_back(std::make_shared<const KeyPair>(std::move(*pair)));
    } else if (c.usage() == Usage::AUTHORITY_ISSUE) {
      auto authority = ParseAuthority(c.certificate(), c.key());
      if (!authority) {
        authority.error().AtWarning().WriteToLog();
        continue;
      }
      authorities_.push_back(std::move(*authority));
    }
  }
  // A client presents its first certificate when the server asks for one.
  if (!presented_.empty()) {
    const auto& first = *presented_.front();
    STACK_OF(X509)* chain = sk_X509_new_null();
    for (const auto& c : first.chain) sk_X509_push(chain, c.get());
    // The context takes its own references, as in UseServerCertificate, so only the stack is freed
    // afterwards.
    SSL_CTX_use_cert_and_key(client_->native_handle(), first.leaf.get(), first.key.get(), chain, 1);
    sk_X509_free(chain);
  }
  // The server's certificate depends on the name the client asks for, so it is chosen for each
  // handshake instead of being fixed here. The context keeps this as a raw pointer.
  SSL_CTX_set_cert_cb(server_->native_handle(), &UseServerCertificate, this);

  for (const auto& pin : config.pinned_peer_certificate_chain_sha256()) pinned_.emplace_back(pin.begin(), pin.end());

  const std::string& name = config.server_name();
  // The prefix is cut off and the rest is the name: the prefix followed by "example.com" gives
  // "example.com". A name without it is kept whole.
  server_name_ = name.starts_with(kServerNamePrefix) ? name.substr(kServerNamePrefix.size()) : name;

  static const std::vector<std::string> kDefaultProtocols = {"h2", "http/1.1"};
  // Remembered separately, because the list alone does not show whether it was configured or is
  // the default.
  client_alpn_configured_ = config.next_protocol_size() > 0;
  auto client_alpn = client_alpn_configured_ ? AlpnWire(config.next_protocol()) : AlpnWire(kDefaultProtocols);
  // The client context copies the list, while the server callback keeps a pointer to server_alpn_.
  // That member must not be replaced once handshakes can run.
  SSL_CTX_set_alpn_protos(client_->native_handle(), client_alpn.data(), static_cast<unsigned int>(client_alpn.size()));
  server_alpn_ = client_alpn;
  SSL_CTX_set_alpn_select_cb(server_->native_handle(), &SelectAlpn, &server_alpn_);
  return {};
}

// The search takes the shared lock, and only changes to the list take the exclusive one. Key
// generation and signing run with no lock held, so they do not stall other handshakes. Two
// handshakes for the same new name may thus each issue a pair, and both are kept. Null means that
// there is nothing to present, and UseServerCertificate then ends the handshake.
std::shared_ptr<const KeyPair> TlsConfig::CertificateFor(const std::string& name) {
  const auto now = std::chrono::system_clock::now();
  std::shared_ptr<const KeyPair> found;
  {
    std::shared_lock lock(mu_);
    for (const auto& p : presented_) {
      if (!name.empty() && Serves(*p, name)) {
        found = p;
        break;
      }
    }
    // No certificate can be issued for an empty name, so it gets the first pair even when there
    // are authorities, or null if the list is empty.
    if (authorities_.empty() || name.empty()) {
      // Without an authority the first certificate stands for every name, as a plain server would.
      if (!found && !presented_.empty()) found = presented_.front();
      return found;
    }
    // A pair that expires at 13:00 is returned until just before 12:58; from then on a new one is
    // issued.
    if (found && found->not_after > now + kRenewBefore) return found;
  }
  if (found) {
    std::unique_lock lock(mu_);
    // The expiry is tested again for each pair, because the list may have changed between the two
    // locks. Every pair near its end goes, not only the one found.
    std::erase_if(presented_, [&](const std::shared_ptr<const KeyPair>& p) {
      if (p->not_after > now + kRenewBefore) return false;
      NewError("old certificate for ", name, " (expire on ", Rfc3339(p->not_after), ") discard").WriteToLog();
      return true;
    });
  }
  // Authorities are tried in configured order and the first that succeeds wins. The list is filled
  // in Build and read here without the lock.
  for (const auto& ca : authorities_) {
    auto issued = IssueCertificate(ca, name);
    if (!issued) {
      NewError("failed to issue new certificate for ", name).Base(std::move(issued.error())).WriteToLog();
      continue;
    }
    NewError("new certificate for ", name, " (expire on ", Rfc3339(issued->not_after), ") issued").WriteToLog();
    auto pair = std::make_shared<const KeyPair>(std::move(*issued));
    std::unique_lock lock(mu_);
    presented_.push_back(pair);
    return pair;
  }
  NewError("failed to create a new certificate for ", name).AtWarning().WriteToLog();
  return nullptr;
}

// Without pins any chain passes; with pins one match is enough. The error carries the hash that
// was computed, so it can be compared with the configured pins.
Result<void> TlsConfig::CheckPinned(std::span<const std::vector<std::uint8_t>> ders) const {
  if (pinned_.empty()) return {};
  const auto hash = ChainHash(ders);
  bool match = false;
  for (const auto& pin : pinned_) {
    // Every pin is compared in full, so timing tells nothing about how close a guess came.
    if (pin.size() == hash.size() && CRYPTO_memcmp(pin.data(), hash.data(), hash.size()) == 0) match = true;
  }
  if (match) return {};
  return unexpected(NewError("peer cert is unrecognized: ", Base64(hash)));
}

Result<std::shared_ptr<TlsConfig>> TLSConfigFor(const MemoryStreamConfig& settings) {
  // Null inside a successful result means that no TLS is wanted, which callers must tell apart
  // from an error.
  if (settings.security_type.empty()) return nullptr;
  // A missing record and one of another type both give null here, so both are refused below.
  const auto* record = dynamic_cast<const Config*>(settings.security_settings.get());
  if (settings.security_type != kSecurityType || record == nullptr) {
    return unexpected(NewError("security ", settings.security_type, " is not supported by this build").AtError());
  }
  // One configuration per settings record, for as long as the record lives.
  struct Entry {
    std::weak_ptr<const google::protobuf::Message> record;
    std::shared_ptr<TlsConfig> config;
  };
  static std::mutex mu;
  static std::map<const void*, Entry> cache;
  // Held while New runs too, so two callers with the same record cannot build two configurations.
  // Sharing one also shares the certificates it has issued.
  std::lock_guard lock(mu);
  std::erase_if(cache, [](const auto& e) { return e.second.record.expired(); });
  auto it = cache.find(record);
  // The key is a bare address, which a new record may reuse after the old one is gone. Comparing
  // the live owner proves that the entry belongs to this very record.
  if (it != cache.end() && it->second.record.lock() == settings.security_settings) return it->second.config;
  auto made = TlsConfig::New(*record);
  if (!made) return unexpected(std::move(made.error()));
  // Only a weak reference to the record is stored, so the cache does not keep it alive. A failed
  // build is not stored, and the next call tries again.
  cache[record] = Entry{settings.security_settings, *made};
  return *made;
}

}  // namespace zerran::transport::internet::tls
