#pragma once
// Header helpers for the HTTP proxy server, over the message headers of the HTTP library.
#include <vector>

#include <boost/beast/http/fields.hpp>

#include "zerran-core/common/net/address.h"

namespace zerran::common::protocol::http {

// Drops the headers that belong to one hop only, and those the "Connection" header names.
void RemoveHopByHopHeaders(boost::beast::http::fields& header);

// The addresses of the "X-Forwarded-For" list, in order; empty when the header is absent.
std::vector<net::Address> ParseXForwardedFor(const boost::beast::http::fields& header);

}  // namespace zerran::common::protocol::http
