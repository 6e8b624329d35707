#pragma once
// Where configuration text comes from: a local file, an http:// or https:// URL, or standard input
// ("stdin:"). Reading happens once at start-up, so these calls block.
#include <chrono>
#include <string>

#include "zerran-core/zerranstart/errors.h"

namespace zerran::zerranstart {

inline constexpr std::chrono::milliseconds kFetchTimeout{std::chrono::seconds(30)};

// The whole text of the source. A source written as "<scheme>://..." is a URL (so a mistyped
// "ftp://" is told as "invalid scheme: ftp" rather than as a missing file); "stdin:" is standard
// input; anything else is a file path.
Result<std::string> LoadSource(const std::string& source);

// GET of the URL (http or https, certificates checked against the system's trust store, redirects
// followed up to 10 times) whose final answer must have status 200, all within the timeout.
// Failures: "invalid URL: " + url, "invalid scheme: " + scheme, "failed to dial to " + url (also
// for anything before the answer's header is in, a time-out included), "unexpected HTTP status
// code: " + status, "failed to read HTTP response" (the body).
Result<std::string> FetchHTTPContent(const std::string& url, std::chrono::milliseconds timeout = kFetchTimeout);

}  // namespace zerran::zerranstart
