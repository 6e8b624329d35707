/*
 * Covers two pure functions: whether a sign-in reply is refused at a given moment and with which
 * message, and how an endpoint string, plain or Base64, becomes a URL. The current time is passed
 * in, so the results do not depend on the day the tests run.
 */
#include "orbalin/pkg/api/login.h"

#include <gtest/gtest.h>

namespace orbalin::pkg::api {
namespace {

using namespace std::chrono;

TEST(UnAuthorized, ExpiryComesBeforeApproval) {
  // Noon UTC on 2026-03-10.
  const auto now = sys_days(year(2026) / 3 / 10) + hours(12);
  struct Case {
    std::string expire_at;
    bool active;
    std::string why;  // empty: not refused
  };
  // The checks have an order: an unreadable date wins over expiry, and expiry over approval. The
  // inactive account dated 2026-03-09 therefore gets the expiry message, not the pending one.
  const Case cases[] = {
      {"2026-13-01", true, "无法解析过期日期"},
      {"2026-02-30", true, "无法解析过期日期"},
      {"2026-3-11", true, "无法解析过期日期"},
      {"26-03-11", true, "无法解析过期日期"},
      {"2026-03-11 ", true, "无法解析过期日期"},
      {"", true, "无法解析过期日期"},
      {"2026-03-09", false, "账号到期，请联系服务商"},
      {"2026-03-09", true, "账号到期，请联系服务商"},
      // The last day ends as it begins: midnight UTC has passed.
      {"2026-03-10", true, "账号到期，请联系服务商"},
      {"2026-03-11", false, "注册成功，等待审核"},
      {"2026-03-11", true, ""},
      {"2028-02-29", true, ""},
      {"9999-12-31", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expire_at + (c.active ? " active" : " inactive"));
    auto [refused, why] = UnAuthorized(LoginResponse{.IsActive = c.active, .PCExpireAt = c.expire_at}, now);
    EXPECT_EQ(refused, !c.why.empty());
    EXPECT_EQ(why, c.why);
  }
}

TEST(LoginEndpointURL, AURLOrItsBase64Form) {
  EXPECT_EQ(LoginEndpointURL("http://h:8008/v1/user/login/"), "http://h:8008/v1/user/login/");
  EXPECT_EQ(LoginEndpointURL("aHR0cDovL2g6ODAwOC92MS91c2VyL2xvZ2luLw=="), "http://h:8008/v1/user/login/");
  // Text that is neither form gives an empty string.
  EXPECT_EQ(LoginEndpointURL("not base64!"), "");
}

}  // namespace
}  // namespace orbalin::pkg::api
