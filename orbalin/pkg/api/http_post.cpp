/*
 * Sends one JSON body by POST and collects the reply in memory under a size limit and a deadline.
 * SplitURL cuts the address into the origin the httplib client connects to and the path that goes
 * into the request. The content receiver runs while send is reading, and leaves its reason in
 * refusal when it stops the transfer. The HTTP status is not examined, so a completed exchange
 * returns its body whatever the status.
 */
#include "orbalin/pkg/api/http_post.h"

#include <httplib.h>

namespace orbalin::pkg::api {
namespace {

using utils::Fail;

struct SplitAddress {
  std::string origin;  // scheme://host[:port]
  std::string path;
};

Result<SplitAddress> SplitURL(std::string_view url) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (!url.starts_with(scheme)) continue;
    const auto slash = url.find('/', scheme.size());
    const auto host = url.substr(scheme.size(), slash == std::string_view::npos ? url.npos : slash - scheme.size());
    if (host.empty()) break;
    return SplitAddress{std::string(url.substr(0, scheme.size() + host.size())),
                        slash == std::string_view::npos ? "/" : std::string(url.substr(slash))};
  }
  return Fail("unsupported service address \"" + std::string(url) + "\": expected http://host[:port]/path");
}

}  // namespace

Result<std::string> HTTPPost(const ClientSettings& settings, std::string_view url, std::string_view body) {
  auto address = SplitURL(url);
  if (!address) return std::unexpected(std::move(address.error()));
  httplib::Client http(address->origin);
  http.set_connection_timeout(settings.connect_timeout);
  http.set_read_timeout(settings.read_timeout);
  http.set_write_timeout(settings.read_timeout);

  httplib::Request request;
  request.method = "POST";
  request.path = address->path;
  request.headers = {{"Content-Type", "application/json"}, {"User-Agent", "pellix-http-client"}};
  request.body = std::string(body);

  // The read time-out bounds each wait; a peer that trickles its reply is bounded by the whole
  // exchange's deadline, checked as the pieces come.
  const auto deadline = std::chrono::steady_clock::now() + settings.total_timeout;
  std::string reply;
  std::string refusal;
  request.content_receiver = [&](const char* data, std::size_t n, std::uint64_t, std::uint64_t) {
    // Tested before appending, so reply never grows past the limit; one of exactly max_reply_bytes
    // is still accepted.
    if (reply.size() + n > settings.max_reply_bytes) {
      refusal = "reply larger than " + std::to_string(settings.max_reply_bytes) + " bytes";
      return false;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      refusal = "reply not complete within " + std::to_string(settings.total_timeout.count()) + " ms";
      return false;
    }
    reply.append(data, n);
    return true;
  };

  httplib::Response response;
  httplib::Error error = httplib::Error::Success;
  const std::string where = "Post \"" + std::string(url) + "\": ";
  if (!http.send(request, response, error)) {
    // When the receiver returns false, send fails with an error that does not say why, so the
    // recorded reason is reported first.
    if (!refusal.empty()) return Fail(where + refusal);
    switch (error) {
      case httplib::Error::Connection:
        return Fail(where + "cannot connect (refused, unreachable or timed out)");
      case httplib::Error::Read:
        return Fail(where + "reading the reply failed or timed out");
      default:
        return Fail(where + httplib::to_string(error));
    }
  }
  return reply;
}

}  // namespace orbalin::pkg::api
