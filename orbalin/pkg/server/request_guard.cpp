/*
 * Decides from a request's method, path and headers whether the UI answers it, and supplies the
 * cross-origin headers. The Host check covers every request, while the origin and fetch-site
 * checks apply only to a POST to /login. Host and origin both end in IsOwnHost, so they are held
 * to the same names and port.
 */
#include "orbalin/pkg/server/request_guard.h"

#include <algorithm>
#include <cctype>

namespace orbalin::pkg::server {
namespace {

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    // tolower is undefined for negative values, hence the casts.
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

// The two names the UI answers to: the one the app window opens and the address it listens on.
constexpr std::array<std::string_view, 2> kOwnHostNames = {"localhost", "127.0.0.1"};

}  // namespace

// origin_ is built from port_, so port_ must stay declared before it in the class.
RequestGuard::RequestGuard(int port) : port_(std::to_string(port)), origin_("http://localhost:" + port_) {}

bool RequestGuard::IsOwnHost(std::string_view host) const {
  auto colon = host.rfind(':');
  // The port is required and compared as text: for 8304, "localhost:8304" passes, "localhost" does
  // not.
  if (colon == std::string_view::npos || host.substr(colon + 1) != port_) return false;
  auto name = host.substr(0, colon);
  return std::ranges::any_of(kOwnHostNames, [&](std::string_view own) { return EqualsIgnoringCase(name, own); });
}

bool RequestGuard::IsOwnOrigin(std::string_view origin) const {
  constexpr std::string_view kScheme = "http://";
  if (!origin.starts_with(kScheme)) return false;
  return IsOwnHost(origin.substr(kScheme.size()));
}

std::optional<std::string> RequestGuard::Refusal(const RequestSource& request) const {
  if (!request.host || !IsOwnHost(*request.host)) return "host not allowed";
  if (request.method != "POST" || request.path != "/login") return std::nullopt;
  // Browsers send both on every post; programs of the user's own (curl) send neither.
  if (request.origin && !IsOwnOrigin(*request.origin)) return "cross-origin sign-in refused";
  if (request.fetch_site && *request.fetch_site != "same-origin" && *request.fetch_site != "none") {
    return "cross-site sign-in refused";
  }
  return std::nullopt;
}

// The first value is a view into origin_, so the result must not outlive the guard.
std::array<std::pair<std::string_view, std::string_view>, 5> RequestGuard::CorsHeaders() const {
  return {{
      {"Access-Control-Allow-Origin", origin_},
      {"Access-Control-Allow-Headers", "Content-Type,AccessToken,X-CSRF-Token, Authorization, Token"},
      {"Access-Control-Allow-Methods", "POST, GET, OPTIONS"},
      {"Access-Control-Expose-Headers", "Content-Length, Access-Control-Allow-Origin, Access-Control-Allow-Headers, Content-Type"},
      {"Access-Control-Allow-Credentials", "true"},
  }};
}

}  // namespace orbalin::pkg::server
