#pragma once
// How the dispatcher sniffs one request and whether the result replaces its destination.
#include <chrono>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "zerran-core/app/dispatcher/cached_reader.h"
#include "zerran-core/app/dispatcher/sniffer.h"
#include "zerran-core/common/context/context.h"

namespace zerran::app::dispatcher {

// The client gets this many reads of this length to send its first bytes: a server-speaks-first
// protocol waits at most their sum before it is routed unsniffed.
inline constexpr int kSniffAttempts = 2;
inline constexpr std::chrono::milliseconds kSniffReadTimeout{100};

// Metadata first; unless metadata_only, then the content of `reader` (cached, not consumed).
// Content gives "unknown content" when a full Buffer decides nothing and "timeout on sniffing"
// after the attempts; a metadata result alone is kept when the content fails, and both together
// make a composite result (metadata's domain, content's protocol).
boost::asio::awaitable<Result<SniffResultPtr>> sniffer(common::Context ctx, Sniffer s, CachedReader* reader,
                                                       bool metadata_only);
// The same with the sniffers of NewSniffer.
boost::asio::awaitable<Result<SniffResultPtr>> sniffer(common::Context ctx, CachedReader* reader,
                                                       bool metadata_only);

// Whether the result's protocol (the domain side's, for a composite result) starts with one of
// the names, or the result declares itself part of one of them.
bool shouldOverride(const SniffResult& result, const std::vector<std::string>& protocols);

}  // namespace zerran::app::dispatcher
