/*
 * Supplies the users and the sample request that the session tests start from. MakeUser turns an
 * id and a number of alternate ids into an in-memory user, AccountOf gets back to that user's
 * keys, and TcpRequest wraps the user in a complete request whose fields a test may then
 * overwrite.
 */
#pragma once
// Users, sessions and request headers for the header tests.
#include <string>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "support/coro.h"
#include "zerran-core/common/protocol/headers.h"
#include "zerran-core/proxy/vmess/account.h"
#include "zerran-core/proxy/vmess/streams.h"

namespace zerran::proxy::vmess::encoding::testing {

namespace pb = ::zerran::core::common::protocol;
using namespace vmess::testing;
using common::protocol::MemoryUser;
using common::protocol::RequestCommand;
using common::protocol::RequestHeader;
using common::protocol::RequestOption;

inline constexpr const char* kUserID = "01234567-89ab-cdef-0123-456789abcdef";
inline constexpr const char* kLegacyUserID = "b831381d-6324-4d53-ad4f-8cda48b30811";

inline MemoryUser MakeUser(const std::string& id, std::uint32_t alter_id, const std::string& email) {
  Account record;
  record.set_id(id);
  record.set_alter_id(alter_id);
  // The account is built from its config record, so the ids and keys used by the tests come from
  // the production conversion.
  auto account = AsAccount(record);
  EXPECT_TRUE(account.has_value());
  return MemoryUser{*account, email, 1};
}

inline const MemoryAccount& AccountOf(const MemoryUser& u) { return dynamic_cast<const MemoryAccount&>(*u.account); }

// A TCP request for example.com:443 with the desktop's options (chunk stream, masking, padding).
inline RequestHeader TcpRequest(MemoryUser user,
                                common::net::Address address = common::net::DomainAddress("example.com"),
                                common::net::Port port = 443) {
  RequestHeader h;
  h.version = 1;
  h.command = RequestCommand::TCP;
  // Bits 0, 2 and 3. Tests that want authenticated lengths use 0x1D, which adds bit 4.
  h.option.bits = 0x0D;
  h.security = pb::AES128_GCM;
  h.address = std::move(address);
  h.port = port;
  h.user = std::move(user);
  return h;
}

}  // namespace zerran::proxy::vmess::encoding::testing
