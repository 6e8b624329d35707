#pragma once
// The parts of a request's target that the proxy needs: the absolute form of a proxy request
// ("http://host:port/path?query"), the authority form of CONNECT ("host:port"), the origin form
// of a request meant for the server itself ("/path?query") and "*".
#include <string>
#include <string_view>

#include "zerran-core/common/errors/errors.h"

namespace zerran::proxy::http {

struct RequestTarget {
  std::string scheme;  // lower case; empty unless absolute
  std::string host;    // "host:port" as written; empty in origin form
  std::string path;    // as written, not decoded
  std::string query;   // without the '?'
  bool has_query = false;

  // The origin form to send to the server: path ("/" when empty) and query.
  std::string RequestURI() const;
};

// For CONNECT a target not starting with '/' is an authority. Anything other than the four forms
// fails with "invalid URI for request".
Result<RequestTarget> ParseRequestTarget(std::string_view method, std::string_view target);

}  // namespace zerran::proxy::http
