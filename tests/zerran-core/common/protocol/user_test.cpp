/*
 * Checks how ToMemoryUser turns a protobuf user into its in-memory form. The tests wrap an account
 * record with ToTypedMessage, place it in the user and convert that user. They then look either at
 * the copied fields and the concrete account type, or at the text and severity of the error.
 */
#include "zerran-core/common/protocol/user.h"

#include <gtest/gtest.h>

#include "zerran-core/common/protocol/headers.pb.h"
#include "zerran-core/common/protocol/user.pb.h"
#include "zerran-core/common/serial/typed_message.h"
#include "zerran-core/proxy/vmess/account.h"

namespace zerran::common::protocol {
namespace {

TEST(GetTypedAccount, ConvertsThroughTheRegisteredConverter) {
  proxy::vmess::Account record;
  record.set_id("01234567-89ab-cdef-0123-456789abcdef");
  User user;
  user.set_email("a@b");
  user.set_level(3);
  *user.mutable_account() = serial::ToTypedMessage(record);

  auto mu = ToMemoryUser(user);
  ASSERT_TRUE(mu.has_value()) << mu.error().Text();
  EXPECT_EQ(mu->email, "a@b");
  EXPECT_EQ(mu->level, 3u);
  // The account is held through a base pointer, so the cast shows that the converter for this
  // record type ran. A null result stops the test before the id is read through it.
  const auto* account = dynamic_cast<const proxy::vmess::MemoryAccount*>(mu->account.get());
  ASSERT_NE(account, nullptr);
  EXPECT_EQ(account->id.String(), "01234567-89ab-cdef-0123-456789abcdef");
}

TEST(GetTypedAccount, Failures) {
  User missing;

  // SecurityConfig can be packed like other messages but has no account converter, so the error
  // comes from the converter lookup.
  User unknown;
  *unknown.mutable_account() = serial::ToTypedMessage(::zerran::core::common::protocol::SecurityConfig());

  User bad_id;
  proxy::vmess::Account record;
  record.set_id("not a uuid");
  *bad_id.mutable_account() = serial::ToTypedMessage(record);

  const std::tuple<const char*, const User*, std::string, errors::Severity> cases[] = {
      {"no account", &missing, "common/protocol: Account missing", errors::Severity::Warning},
      {"no converter", &unknown, "common/protocol: Unknown account type: zerran.core.common.protocol.SecurityConfig",
       errors::Severity::Info},
      {"converter fails", &bad_id, "proxy/vmess: failed to parse ID > common/uuid: invalid UUID: not a uuid",
       errors::Severity::Error},
  };
  for (const auto& [name, user, text, severity] : cases) {
    SCOPED_TRACE(name);
    auto mu = ToMemoryUser(*user);
    ASSERT_FALSE(mu.has_value());
    EXPECT_EQ(mu.error().Text(), text);
    EXPECT_EQ(mu.error().GetSeverity(), severity);
  }
}

}  // namespace
}  // namespace zerran::common::protocol
