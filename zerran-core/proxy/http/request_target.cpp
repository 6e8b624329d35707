/*
 * Splits a request target into scheme, host, path and query, and rebuilds the origin form from the
 * parts. ParseRequestTarget sends targets with a leading slash, and "*", straight to
 * SplitPathQuery; others first lose their scheme (unless the method is CONNECT) and authority.
 * Nothing is percent-decoded, so RequestURI gives back path and query as they came.
 */
#include "zerran-core/proxy/http/request_target.h"

#include <algorithm>
#include <cctype>

#include "zerran-core/proxy/http/errors.h"
#include "zerran-core/common/strings/ascii.h"

namespace zerran::proxy::http {
namespace {

// A scheme is a letter followed by letters, digits, '+', '-' or '.'.
bool IsScheme(std::string_view s) {
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s.front()))) return false;
  return std::ranges::all_of(s, [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
}

// A bare trailing '?' still sets has_query, so "/a?" keeps its '?' in RequestURI although the
// query is empty.
void SplitPathQuery(std::string_view rest, RequestTarget& t) {
  const std::size_t q = rest.find('?');
  t.path = rest.substr(0, q);
  if (q != std::string_view::npos) {
    t.has_query = true;
    t.query = rest.substr(q + 1);
  }
}

}  // namespace

std::string RequestTarget::RequestURI() const {
  std::string uri = path.empty() ? "/" : path;
  if (has_query) uri += "?" + query;
  return uri;
}

Result<RequestTarget> ParseRequestTarget(std::string_view method, std::string_view target) {
  RequestTarget t;
  if (target.starts_with('/') || target == "*") {
    SplitPathQuery(target, t);
    return t;
  }
  const bool authority_only = common::strings::EqualFold(method, "CONNECT");
  std::string_view rest = target;
  if (!authority_only) {
    const std::size_t colon = rest.find(':');
    if (colon == std::string_view::npos || !IsScheme(rest.substr(0, colon)) || !rest.substr(colon + 1).starts_with("//")) {
      return unexpected(NewError("invalid URI for request"));
    }
    t.scheme = common::strings::ToLower(rest.substr(0, colon));
    rest.remove_prefix(colon + 3);
  }
  const std::size_t end = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, end);
  // User information is not part of the host.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  t.host = authority;
  if (end != std::string_view::npos) SplitPathQuery(rest.substr(end), t);
  return t;
}

}  // namespace zerran::proxy::http
