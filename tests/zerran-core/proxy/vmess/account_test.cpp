#include "zerran-core/proxy/vmess/account.h"

#include <set>

#include <gtest/gtest.h>

namespace zerran::proxy::vmess {
namespace {

namespace pb = ::zerran::core::common::protocol;

constexpr const char* kId = "01234567-89ab-cdef-0123-456789abcdef";

Account Record(std::uint32_t alter_id = 0, std::optional<pb::SecurityType> security = std::nullopt,
               std::string tests = "") {
  Account a;
  a.set_id(kId);
  a.set_alter_id(alter_id);
  if (security) a.mutable_security_settings()->set_type(*security);
  a.set_tests_enabled(std::move(tests));
  return a;
}

TEST(AsAccount, Fields) {
  struct Case {
    const char* name;
    Account record;
    std::size_t alter_ids;
    pb::SecurityType security;
    bool authenticated_length;
    bool no_termination;
  } cases[] = {
      {"defaults", Record(), 0, pb::AES128_GCM, false, false},
      {"auto", Record(0, pb::AUTO), 0, pb::AES128_GCM, false, false},
      {"chacha", Record(0, pb::CHACHA20_POLY1305), 0, pb::CHACHA20_POLY1305, false, false},
      {"zero", Record(0, pb::ZERO), 0, pb::ZERO, false, false},
      {"alter ids", Record(2), 2, pb::AES128_GCM, false, false},
      {"experiments", Record(0, std::nullopt, "AuthenticatedLength|NoTerminationSignal"), 0, pb::AES128_GCM, true,
       true},
      {"one experiment", Record(0, std::nullopt, "NoTerminationSignal"), 0, pb::AES128_GCM, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = AsAccount(c.record);
    ASSERT_TRUE(a.has_value()) << a.error().Text();
    EXPECT_EQ((*a)->id.String(), kId);
    EXPECT_EQ((*a)->alter_ids.size(), c.alter_ids);
    EXPECT_EQ((*a)->security, c.security);
    EXPECT_EQ((*a)->authenticated_length_experiment, c.authenticated_length);
    EXPECT_EQ((*a)->no_termination_signal, c.no_termination);
  }
}

TEST(AsAccount, InvalidIDIsAnError) {
  Account record;
  record.set_id("01234567-89ab");
  auto a = AsAccount(record);
  ASSERT_FALSE(a.has_value());
  EXPECT_EQ(a.error().Text(), "proxy/vmess: failed to parse ID > common/uuid: invalid UUID: 01234567-89ab");
  EXPECT_EQ(a.error().GetSeverity(), common::errors::Severity::Error);
}

TEST(MemoryAccount, EqualsComparesThePrimaryID) {
  const auto a = *AsAccount(Record(0, pb::AES128_GCM));
  const auto b = *AsAccount(Record(4, pb::NONE));
  Account other = Record();
  other.set_id("11234567-89ab-cdef-0123-456789abcdef");
  const auto c = *AsAccount(other);
  EXPECT_TRUE(a->Equals(*b));
  EXPECT_FALSE(a->Equals(*c));
}

TEST(MemoryAccount, AnyValidID) {
  const auto plain = *AsAccount(Record());
  EXPECT_TRUE(plain->AnyValidID().Equals(plain->id));

  const auto with_alter = *AsAccount(Record(2));
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) seen.insert(with_alter->AnyValidID().String());
  EXPECT_EQ(seen, (std::set<std::string>{with_alter->alter_ids[0].String(), with_alter->alter_ids[1].String()}));
}

}  // namespace
}  // namespace zerran::proxy::vmess
