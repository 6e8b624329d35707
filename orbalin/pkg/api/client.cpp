/*
 * Carries one service call from plain payload to plain reply: encipher, wrap in JSON, post, check
 * the reply's code, decipher its data. The first step that fails ends the call with its error.
 */
#include "orbalin/pkg/api/client.h"

#include <memory>
#include <mutex>

#include "orbalin/pkg/api/http_post.h"
#include "orbalin/pkg/api/reply_log.h"
#include "orbalin/pkg/utils/log.h"

namespace orbalin::pkg::api {

using utils::Fail;
using utils::Log;

Client& NewClient(const ClientSettings& settings) {
  static std::once_flag once;
  static std::unique_ptr<Client> shared;
  // Threads racing on the first call wait here for one construction; if it throws, the next call
  // tries again with its own settings.
  std::call_once(once, [&] { shared = std::make_unique<Client>(settings); });
  return *shared;
}

Result<std::string> PostPayload(const Client& client, std::string_view url, std::string_view payload) {
  Log("req url: " + std::string(url));
  const auto& settings = client.settings();
  if (!settings.key) return Fail("no service key is set (\"serviceKey\" in settings.json)");

  auto sealed = utils::EncryptByAes(*settings.key, payload);
  if (!sealed) return std::unexpected(std::move(sealed.error()));
  Log("req data encrypted: " + std::to_string(sealed->size()) + " characters");

  auto body = HTTPPost(settings, url, ToJSON(RawRequest{.Enc = std::move(*sealed)}));
  if (!body) return std::unexpected(std::move(body.error()));
  Log("resp: " + DescribeReplyForLog(*body));

  ResponseObject reply;
  if (auto r = FromJSON(*body, reply); !r) return std::unexpected(std::move(r.error()));
  // Data is deciphered only after code 200; with another code the service's own message becomes
  // the error.
  if (reply.Code != 200) return Fail(reply.Msg);
  return utils::DecryptByAes(*settings.key, reply.Data);
}

}  // namespace orbalin::pkg::api
