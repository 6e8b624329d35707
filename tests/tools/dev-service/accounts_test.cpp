/*
 * Feeds account text to the two parsers and checks what they return and what they refuse.
 * ParseAccounts takes a whole JSON document and gives either the accounts in file order or an
 * error whose text names the offending user by one-based position. ParseAccountArgument takes a
 * single name:password argument and the id that account is to have.
 */
#include "tools/dev-service/accounts.h"

#include <gtest/gtest.h>

namespace orbalin::tools::dev_service {
namespace {

TEST(Accounts, FileWithDefaults) {
  auto accounts = ParseAccounts(R"({"users": [
      {"username": "a", "password": "pa", "approved": false, "expireAt": "2030-01-02", "id": 9,
       "uuid": "27848739-7e62-4138-9fd3-098a63964b6b"},
      {"username": "b", "password": "pb"}]})");
  ASSERT_TRUE(accounts) << accounts.error().text;
  ASSERT_EQ(accounts->size(), 2u);
  const auto& a = (*accounts)[0];
  EXPECT_EQ(a.username, "a");
  EXPECT_FALSE(a.approved);
  EXPECT_EQ(a.expire_at, "2030-01-02");
  EXPECT_EQ(a.id, 9);
  EXPECT_EQ(a.uuid, "27848739-7e62-4138-9fd3-098a63964b6b");
  const auto& b = (*accounts)[1];
  EXPECT_TRUE(b.approved);
  // With no id given, an account takes its one-based place in the list: b is second and gets 2,
  // not one more than the 9 before it.
  EXPECT_EQ(b.id, 2);
  // Defaults that can vary are checked by length: ten characters for a date such as 2030-01-02, 36
  // for a hyphenated UUID.
  EXPECT_EQ(b.expire_at.size(), 10u);
  EXPECT_EQ(b.uuid.size(), 36u);
  EXPECT_NE(b.uuid, RandomUUID());
}

TEST(Accounts, RefusedFilesSayWhy) {
  struct Case {
    std::string json;
    std::string error;
  };
  const Case cases[] = {
      {"{", "the accounts are not valid JSON"},
      {"[]", "the accounts need a \"users\" list"},
      {R"({"users": {}})", "the accounts need a \"users\" list"},
      {R"({"users": [5]})", "user 1: expected an object"},
      {R"({"users": [{"password": "p"}]})", "user 1: \"username\" is missing"},
      {R"({"users": [{"username": "a", "password": ""}]})", "user 1: \"password\" must be non-empty text"},
      {R"({"users": [{"username": "a", "password": "p", "approved": "yes"}]})", "user 1: \"approved\" must be true or false"},
      {R"({"users": [{"username": "a", "password": "p", "id": "1"}]})", "user 1: \"id\" must be an integer"},
      {R"({"users": [{"username": "a", "password": "p", "uuid": "not-a-uuid"}]})", "user 1: \"uuid\" is not a UUID: not-a-uuid"},
      {R"({"users": [{"username": "a", "password": "p"}, {"username": "a", "password": "q"}]})",
       "user 2: \"a\" appears twice"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto accounts = ParseAccounts(c.json);
    ASSERT_FALSE(accounts);
    EXPECT_EQ(accounts.error().text, c.error);
  }
}

TEST(Accounts, CommandLineUsers) {
  auto a = ParseAccountArgument("demo:pa:ss", 4);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->username, "demo");
  // The split is at the first colon, so a password may hold further ones.
  EXPECT_EQ(a->password, "pa:ss");
  EXPECT_EQ(a->id, 4);
  EXPECT_TRUE(a->approved);
  // In turn: no colon, an empty name, an empty password, nothing at all.
  for (std::string_view bad : {"demo", ":pass", "demo:", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseAccountArgument(bad, 1));
  }
}

}  // namespace
}  // namespace orbalin::tools::dev_service
