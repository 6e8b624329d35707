/*
 * Builds the VMess outbound and inbound messages from decoded settings. User objects are kept as
 * raw JSON until a Build method passes them to BuildUser, which reads the user fields and the
 * account fields from the same object and packs the account inside the user. Mistakes inside a
 * user object therefore show up at build time, not while the surrounding settings are decoded.
 * Both directions refuse an empty list and stop at the first bad entry.
 */
#include "zerran-core/infra/conf/vmess.h"

#include "zerran-core/common/protocol/headers.pb.h"
#include "zerran-core/common/protocol/server_spec.pb.h"
#include "zerran-core/common/protocol/user.pb.h"
#include "zerran-core/common/serial/typed_message.h"
#include "zerran-core/common/uuid/uuid.h"
#include "zerran-core/infra/conf/words.h"
#include "zerran-core/proxy/vmess/account.pb.h"
#include "zerran-core/proxy/vmess/inbound/config.pb.h"
#include "zerran-core/proxy/vmess/outbound/config.pb.h"

namespace zerran::infra::conf {

namespace protocol = ::zerran::core::common::protocol;

Result<void> Decode(const Json& j, VMessAccount& out) {
  return DecodeObject(j, "VMessAccount",
                      {Bind("id", out.id), Bind("alterId", out.alter_ids), Bind("security", out.security),
                       Bind("experiments", out.experiments)});
}

// Has no failing path, which is why it returns a plain MessagePtr: the id is copied unparsed, and
// a security word in any case is looked up, so "ZERO" gives ZERO and an empty word gives AUTO.
MessagePtr VMessAccount::Build() const {
  auto account = std::make_unique<::zerran::core::proxy::vmess::Account>();
  account->set_id(id);
  account->set_alter_id(alter_ids);
  // UNKNOWN and LEGACY cannot be asked for; unknown words mean AUTO.
  account->mutable_security_settings()->set_type(WordValue<protocol::SecurityType>(
      {{"aes-128-gcm", protocol::AES128_GCM},
       {"chacha20-poly1305", protocol::CHACHA20_POLY1305},
       {"auto", protocol::AUTO},
       {"none", protocol::NONE},
       {"zero", protocol::ZERO}},
      security, protocol::AUTO));
  account->set_tests_enabled(experiments);
  return account;
}

Result<void> Decode(const Json& j, VMessOutboundTarget& out) {
  return DecodeObject(j, "VMessOutboundTarget",
                      {Bind("address", out.address), Bind("port", out.port), Bind("users", out.users)});
}

Result<void> Decode(const Json& j, VMessOutboundConfig& out) {
  return DecodeObject(j, "VMessOutboundConfig", {Bind("vnext", out.receivers)});
}

namespace {

// Decodes raw once as a user and once as an account; either failure gets the same "invalid VMess
// user" wrapper. account_out, when given, receives the decoded account, and only after both
// decodes succeed, so a caller may read it only on success.
Result<protocol::User> BuildUser(const Json& raw, VMessAccount* account_out = nullptr) {
  protocol::User user;
  std::uint32_t level = 0;
  std::string email;
  VMessAccount account;
  if (auto r = DecodeObject(raw, "User", {Bind("level", level), Bind("email", email)}); !r) {
    return unexpected(NewError("invalid VMess user").Base(std::move(r.error())));
  }
  if (auto r = Decode(raw, account); !r) return unexpected(NewError("invalid VMess user").Base(std::move(r.error())));
  user.set_level(level);
  user.set_email(email);
  if (account_out != nullptr) *account_out = account;
  *user.mutable_account() = common::serial::ToTypedMessage(*account.Build());
  return user;
}

}  // namespace

// Two targets with one and three users give two receivers holding one and three users. Users are
// checked before the address, so a target lacking both reports the missing users.
Result<MessagePtr> VMessOutboundConfig::Build() const {
  if (receivers.empty()) return unexpected(NewError("0 VMess receiver configured"));
  auto config = std::make_unique<::zerran::core::proxy::vmess::outbound::Config>();
  for (const auto& rec : receivers) {
    if (rec.users.empty()) return unexpected(NewError("0 user configured for VMess outbound"));
    // Has to precede the dereference of the optional address below.
    if (!rec.address) return unexpected(NewError("address is not set in VMess outbound config"));
    auto* server = config->add_receiver();
    *server->mutable_address() = rec.address->Build();
    server->set_port(rec.port);
    for (const auto& raw : rec.users) {
      auto user = BuildUser(raw);
      if (!user) return unexpected(std::move(user.error()));
      *server->add_user() = std::move(*user);
    }
  }
  return config;
}

Result<void> Decode(const Json& j, VMessInboundConfig& out) {
  return DecodeObject(j, "VMessInboundConfig", {Bind("clients", out.clients)});
}

Result<MessagePtr> VMessInboundConfig::Build() const {
  if (clients.empty()) return unexpected(NewError("0 VMess client configured"));
  auto config = std::make_unique<::zerran::core::proxy::vmess::inbound::Config>();
  for (const auto& raw : clients) {
    // Lets the id be checked below without decoding the JSON again or unpacking the typed account.
    VMessAccount account;
    auto user = BuildUser(raw, &account);
    if (!user) return unexpected(std::move(user.error()));
    // The outbound checks ids when it uses them; a server checks them now, since a client list
    // with an unusable id would otherwise only show up as every request being refused.
    if (auto id = common::uuid::ParseString(account.id); !id) {
      // The parsed UUID is used only for this check; the message keeps the id as the document
      // wrote it.
      return unexpected(NewError("invalid VMess client id: ", account.id).Base(std::move(id.error())));
    }
    *config->add_user() = std::move(*user);
  }
  return config;
}

}  // namespace zerran::infra::conf
