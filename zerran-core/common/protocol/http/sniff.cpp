#include "zerran-core/common/protocol/http/sniff.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "zerran-core/common/protocol/http/errors.h"
#include "zerran-core/common/protocol/http/host.h"
#include "zerran-core/common/strings/ascii.h"

namespace zerran::common::protocol::http {
namespace {

// Tried in this order; a payload shorter than the method being tried cannot be judged yet.
constexpr std::array<std::string_view, 7> kMethods{"get", "post", "head", "put", "delete", "options", "connect"};

Result<void> BeginWithHTTPMethod(std::string_view b) {
  for (std::string_view m : kMethods) {
    if (b.size() < m.size()) return unexpected(errors::Sentinel(errors::Errc::no_clue));
    if (strings::EqualFold(b.substr(0, m.size()), m)) return {};
  }
  return unexpected(NewError("not an HTTP method"));
}

}  // namespace

std::string SniffHeader::Protocol() const {
  switch (version_) {
    case Version::HTTP1: return "http1";
    case Version::HTTP2: return "http2";
  }
  return "unknown";
}

Result<SniffHeader> SniffHTTP(std::span<const std::uint8_t> payload) {
  const std::string_view b(reinterpret_cast<const char*>(payload.data()), payload.size());
  if (auto r = BeginWithHTTPMethod(b); !r) return unexpected(std::move(r.error()));

  std::string host;
  std::size_t pos = b.find('\n');  // the request line is skipped
  while (pos != std::string_view::npos) {
    const std::size_t start = pos + 1;
    pos = b.find('\n', start);
    std::string_view line = b.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start);
    // The blank line ends the headers, with or without its carriage return; what follows is body.
    if (line.empty() || line == "\r") break;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (strings::ToLower(line.substr(0, colon)) != "host") continue;
    auto dest = ParseHost(strings::ToLower(strings::TrimSpace(line.substr(colon + 1))), 80);
    if (!dest) return unexpected(std::move(dest.error()));
    host = dest->address.String();
  }
  if (host.empty()) return unexpected(errors::Sentinel(errors::Errc::no_clue));
  return SniffHeader(Version::HTTP1, std::move(host));
}

}  // namespace zerran::common::protocol::http
