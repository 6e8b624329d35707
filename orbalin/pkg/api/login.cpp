/*
 * Turns the sign-in setting into an address, posts the credentials there, and judges the account
 * record that comes back. Login stops at an unusable setting before it calls post, which fills the
 * reply. UnAuthorized works on a record already at hand and needs only a time, so it can be
 * repeated without contacting the service.
 */
#include "orbalin/pkg/api/login.h"

#include <charconv>

#include "orbalin/pkg/utils/base64.h"

namespace orbalin::pkg::api {
namespace {

// Exactly four, two and two digits with hyphens between, naming a real day.
std::optional<std::chrono::sys_days> ParseDate(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  auto number = [&](std::size_t at, std::size_t len) -> std::optional<int> {
    int v = 0;
    const char* first = text.data() + at;
    // The digits are checked first because from_chars alone would take a leading minus and stop
    // quietly at a stray character, reading "1x" as 1.
    for (std::size_t i = 0; i < len; ++i) {
      if (first[i] < '0' || first[i] > '9') return std::nullopt;
    }
    std::from_chars(first, first + len, v);
    return v;
  };
  auto y = number(0, 4), m = number(5, 2), d = number(8, 2);
  if (!y || !m || !d) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(*y), std::chrono::month(unsigned(*m)),
                                         std::chrono::day(unsigned(*d))};
  // Digits alone are not enough: 2023-02-29 gets this far and is refused here.
  if (!date.ok()) return std::nullopt;
  return std::chrono::sys_days(date);
}

}  // namespace

std::string LoginEndpointURL(std::string_view setting) {
  if (setting.starts_with("http://") || setting.starts_with("https://")) return std::string(setting);
  return utils::Decode(setting);
}

Result<LoginResponse> Login(const Client& client, const LoginRequest& request) {
  const auto& setting = client.settings().login_endpoint;
  if (setting.empty()) return utils::Fail("no login endpoint is set (\"loginEndpoint\" in settings.json)");
  const auto url = LoginEndpointURL(setting);
  if (url.empty()) return utils::Fail("the login endpoint setting is neither an http:// address nor base64 text");
  LoginResponse reply;
  if (auto r = post(client, url, request, reply); !r) {
    return std::unexpected(std::move(r.error()));
  }
  return reply;
}

std::pair<bool, std::string> UnAuthorized(const LoginResponse& user, std::chrono::system_clock::time_point now) {
  // The date is judged before IsActive, so an expired account awaiting approval is told it
  // expired. With "2024-05-01" the refusal starts at 00:00:01 UTC that day, since midnight itself
  // is not earlier than the expiry.
  const auto expiry = ParseDate(user.PCExpireAt);
  if (!expiry) return {true, std::string(kExpiryUnreadable)};
  // Compared in seconds: in the clock's own nanoseconds a date after 2262 would overflow.
  if (*expiry < std::chrono::floor<std::chrono::seconds>(now)) return {true, std::string(kAccountExpired)};
  if (user.IsActive) return {false, {}};
  return {true, std::string(kAwaitingApproval)};
}

}  // namespace orbalin::pkg::api
