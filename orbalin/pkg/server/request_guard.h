#pragma once
// Keeps other websites out of the UI. The sign-in page carries the remembered password, so:
//  - the cross-origin headers name the UI's own origin, never "*", and a page of another origin
//    cannot read a reply;
//  - a request must name the UI in its Host header, so a hostile name that resolves to 127.0.0.1
//    (DNS rebinding) gets nothing;
//  - a sign-in post must come from the UI's own page (Origin, Sec-Fetch-Site), so another site
//    cannot sign the user in to an account of its choosing.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace orbalin::pkg::server {

// What a request says about where it comes from; each header may be absent.
struct RequestSource {
  std::string_view method;
  std::string_view path;
  std::optional<std::string_view> host;
  std::optional<std::string_view> origin;
  std::optional<std::string_view> fetch_site;  // Sec-Fetch-Site
};

class RequestGuard {
 public:
  explicit RequestGuard(int port);

  // "http://localhost:<port>": the address the app window opens.
  const std::string& Origin() const { return origin_; }

  // Why the request is refused (403), or nothing when it may go on.
  std::optional<std::string> Refusal(const RequestSource& request) const;

  // The five cross-origin headers every reply carries.
  std::array<std::pair<std::string_view, std::string_view>, 5> CorsHeaders() const;

 private:
  bool IsOwnHost(std::string_view host) const;
  bool IsOwnOrigin(std::string_view origin) const;

  std::string port_;
  std::string origin_;
};

}  // namespace orbalin::pkg::server
