#include "zerran-core/transport/internet/tls/session_cache.h"

namespace zerran::transport::internet::tls {

SessionPtr ClientSessionCache::Get(const std::string& key) {
  std::lock_guard lock(mu_);
  auto it = index_.find(key);
  if (it == index_.end()) return nullptr;
  recent_.splice(recent_.begin(), recent_, it->second);
  SSL_SESSION* session = it->second->second.get();
  SSL_SESSION_up_ref(session);
  return SessionPtr(session);
}

void ClientSessionCache::Put(const std::string& key, SSL_SESSION* session) {
  if (capacity_ == 0 || session == nullptr) return;
  // A copy of our own: OpenSSL marks the session of a connection that ends without close_notify
  // as not resumable, and ours end by closing the connection below.
  SessionPtr held(SSL_SESSION_dup(session));
  if (!held) return;
  std::lock_guard lock(mu_);
  if (auto it = index_.find(key); it != index_.end()) {
    it->second->second = std::move(held);
    recent_.splice(recent_.begin(), recent_, it->second);
    return;
  }
  if (recent_.size() == capacity_) {
    index_.erase(recent_.back().first);
    recent_.pop_back();
  }
  recent_.emplace_front(key, std::move(held));
  index_[key] = recent_.begin();
}

std::size_t ClientSessionCache::Size() const {
  std::lock_guard lock(mu_);
  return recent_.size();
}

ClientSessionCache& SharedClientSessions() {
  static ClientSessionCache cache(128);
  return cache;
}

}  // namespace zerran::transport::internet::tls
