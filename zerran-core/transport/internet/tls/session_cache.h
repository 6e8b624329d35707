#pragma once
// The process-wide client session cache: the most recently used sessions by key, so that a client
// configuration that allows resumption resumes instead of making a full handshake.
#include <openssl/ssl.h>

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

namespace zerran::transport::internet::tls {

struct SessionFree {
  void operator()(SSL_SESSION* s) const { SSL_SESSION_free(s); }
};
using SessionPtr = std::unique_ptr<SSL_SESSION, SessionFree>;

// Safe for concurrent use: handshakes on every thread read and fill it.
class ClientSessionCache {
 public:
  explicit ClientSessionCache(std::size_t capacity) : capacity_(capacity) {}

  // A reference of the caller's own to the session kept for `key`, or null. Using a session makes
  // it the most recent.
  SessionPtr Get(const std::string& key);
  // Keeps a copy of `session` under `key`, replacing what was there; the least recently used
  // session goes when the cache is full.
  void Put(const std::string& key, SSL_SESSION* session);
  std::size_t Size() const;

 private:
  using Entry = std::pair<std::string, SessionPtr>;
  const std::size_t capacity_;
  mutable std::mutex mu_;
  std::list<Entry> recent_;  // most recent first
  std::unordered_map<std::string, std::list<Entry>::iterator> index_;
};

// The one cache of 128 sessions that every client configuration shares.
ClientSessionCache& SharedClientSessions();

}  // namespace zerran::transport::internet::tls
