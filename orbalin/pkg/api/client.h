#pragma once
// The service client: one request routine that every call goes through. A request record is
// JSON-encoded, enciphered into the envelope and posted; the reply's "code" decides, and on 200
// its payload is deciphered into the destination record.
//
// What goes to the log: the address, the sizes of what was sent and received, the reply's code
// and message. Never the plain request, the deciphered reply or the enciphered payloads: the
// shared key sits in the settings beside the log, so a logged envelope is as good as the
// password or token inside it.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "orbalin/pkg/api/records.h"
#include "orbalin/pkg/utils/envelope.h"

namespace orbalin::pkg::api {

struct ClientSettings {
  // The shared key; there is none built in, and without one every call fails with a clear text.
  std::optional<utils::AesKey> key;
  // The sign-in address: a "http://" URL, or its standard base64 form.
  std::string login_endpoint;
  // The service base address; the report address is built from it.
  std::string base_url;
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(10)};
  // The longest wait for any one read of the reply, and for the whole exchange.
  std::chrono::milliseconds read_timeout{std::chrono::seconds(15)};
  std::chrono::milliseconds total_timeout{std::chrono::seconds(30)};
  // Replies beyond this are refused instead of being read into memory.
  std::size_t max_reply_bytes = 1 << 20;
};

class Client {
 public:
  explicit Client(ClientSettings settings) : settings_(std::move(settings)) {}
  const std::string& baseURL() const { return settings_.base_url; }
  const ClientSettings& settings() const { return settings_; }

 private:
  ClientSettings settings_;
};

// The process's client: the first call makes it from its settings, every later call returns
// that same client and ignores its argument.
Client& NewClient(const ClientSettings& settings);

// Posts the envelope of `payload` (JSON text) to `url` exactly as given and returns the reply's
// deciphered payload (empty when it cannot be deciphered), or the reply's "msg" as the error when
// its code is not 200.
Result<std::string> PostPayload(const Client& client, std::string_view url, std::string_view payload);

template <typename Request, typename Reply>
Result<void> post(const Client& client, std::string_view url, const Request& request, Reply& destination) {
  auto plain = PostPayload(client, url, ToJSON(request));
  if (!plain) return std::unexpected(std::move(plain.error()));
  return FromJSON(*plain, destination);
}

}  // namespace orbalin::pkg::api
