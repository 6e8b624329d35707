#include "zerran-core/common/protocol/http/headers.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "zerran-core/common/strings/ascii.h"
namespace zerran::common::protocol::http {
namespace {

constexpr std::array<std::string_view, 7> kHopByHop{"Proxy-Connection", "Proxy-Authenticate", "Proxy-Authorization",
                                                    "TE", "Trailers", "Transfer-Encoding", "Upgrade"};

// The first value of the header, as a copy: erasing fields invalidates views into them.
std::string FirstValue(const boost::beast::http::fields& header, std::string_view name) {
  auto it = header.find(name);
  return it == header.end() ? std::string() : std::string(it->value());
}

}  // namespace

void RemoveHopByHopHeaders(boost::beast::http::fields& header) {
  for (std::string_view name : kHopByHop) header.erase(name);
  // Every Connection header counts, each a comma list; copied, as erasing invalidates views.
  std::vector<std::string> named;
  for (const auto& f : header) {
    if (!strings::EqualFold(f.name_string(), "Connection")) continue;
    std::string_view rest = f.value();
    while (!rest.empty()) {
      const std::size_t comma = rest.find(',');
      const std::string_view name = strings::TrimSpace(rest.substr(0, comma));
      if (!name.empty()) named.emplace_back(name);
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
  }
  header.erase("Connection");
  // Field names compare without regard to case, so no canonical form is needed here. Host is
  // end-to-end and the proxy must send it, whatever a client names.
  for (const auto& name : named) {
    if (!strings::EqualFold(name, "Host")) header.erase(name);
  }
}

std::vector<net::Address> ParseXForwardedFor(const boost::beast::http::fields& header) {
  const std::string xff = FirstValue(header, "X-Forwarded-For");
  std::vector<net::Address> addrs;
  if (xff.empty()) return addrs;
  std::string_view rest = xff;
  for (;;) {
    const std::size_t comma = rest.find(',');
    addrs.push_back(net::ParseAddress(rest.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    rest = rest.substr(comma + 1);
  }
  return addrs;
}

}  // namespace zerran::common::protocol::http
