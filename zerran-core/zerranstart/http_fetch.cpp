// FetchHTTPContent: one GET, on a private io_context that lives for the call.
#include <chrono>
#include <exception>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <openssl/evp.h>
#include <openssl/ssl.h>

#include "zerran-core/common/protocol/http/host.h"
#include "zerran-core/zerranstart/sources.h"
#include "zerran-core/zerranstart/url.h"

namespace zerran::zerranstart {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr auto kUseTuple = asio::as_tuple(asio::use_awaitable);
constexpr int kMaxRedirects = 10;
// Configuration is small; a server that streams without end must not fill the memory.
constexpr std::uint64_t kBodyLimit = 64ull << 20;
constexpr std::uint32_t kHeaderLimit = 64u << 10;
// The stream timers fire at the deadline; the loop runs a little longer so that they, and not
// the loop's end, tell which step ran out of time.
constexpr auto kGrace = std::chrono::seconds(1);

// Failures before the header is in are the dial's; failures after it are the body's.
enum class Stage { dial, body };
struct StepError {
  Stage stage;
  Error error;
};
struct Answer {
  unsigned status = 0;
  std::string location;  // set for a redirect to follow
  std::string body;
};
using Step = tl::expected<Answer, StepError>;

Error CodeError(const boost::system::error_code& ec) { return Error({}, ec.message()); }
tl::unexpected<StepError> Failed(Stage stage, const boost::system::error_code& ec) {
  return tl::unexpected(StepError{stage, CodeError(ec)});
}

std::string Base64(std::string_view in) {
  std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

bool IsRedirect(unsigned status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

template <typename Stream>
asio::awaitable<Step> Exchange(Stream& stream, const HTTPURL& url) {
  http::request<http::empty_body> req{http::verb::get, url.target, 11};
  req.set(http::field::host, url.authority);
  req.set(http::field::user_agent, "zerran");
  req.set(http::field::connection, "close");
  if (!url.userinfo.empty()) req.set(http::field::authorization, "Basic " + Base64(url.userinfo));
  if (auto [ec, n] = co_await http::async_write(stream, req, kUseTuple); ec) co_return Failed(Stage::dial, ec);

  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.header_limit(kHeaderLimit);
  parser.body_limit(kBodyLimit);
  if (auto [ec, n] = co_await http::async_read_header(stream, buffer, parser, kUseTuple); ec) {
    co_return Failed(Stage::dial, ec);
  }
  Answer answer;
  answer.status = parser.get().result_int();
  if (IsRedirect(answer.status)) answer.location = std::string(parser.get()[http::field::location]);
  if (!answer.location.empty() || answer.status != 200) co_return answer;

  auto [ec, n] = co_await http::async_read(stream, buffer, parser, kUseTuple);
  // Many servers close TLS without a closing notice; for a body that runs to the end of the
  // connection that end is still the end of the body.
  if (ec == ssl::error::stream_truncated && !parser.is_done()) parser.put_eof(ec);
  if (ec) co_return Failed(Stage::body, ec);
  answer.body = std::move(parser.get().body());
  co_return answer;
}

// Loading the system's trust store takes a while, so it is done only when a URL needs it.
ssl::context& ClientTLS(std::optional<ssl::context>& tls) {
  if (!tls) {
    tls.emplace(ssl::context::tls_client);
    boost::system::error_code ec;
    tls->set_default_verify_paths(ec);  // without a trust store every peer fails its check
    tls->set_verify_mode(ssl::verify_peer);
  }
  return *tls;
}

asio::awaitable<Step> Once(const HTTPURL& url, std::optional<ssl::context>& tls, Clock::time_point deadline) {
  auto ex = co_await asio::this_coro::executor;
  tcp::resolver resolver(ex);
  auto [rec, endpoints] = co_await resolver.async_resolve(url.host, url.port, kUseTuple);
  if (rec) co_return Failed(Stage::dial, rec);

  beast::tcp_stream tcp(ex);
  tcp.expires_at(deadline);  // holds for every later step on this connection
  if (auto [ec, ep] = co_await tcp.async_connect(endpoints, kUseTuple); ec) co_return Failed(Stage::dial, ec);
  if (!url.TLS()) co_return co_await Exchange(tcp, url);

  beast::ssl_stream<beast::tcp_stream> stream(std::move(tcp), ClientTLS(tls));
  boost::system::error_code not_ip;
  asio::ip::make_address(url.host, not_ip);
  // Server names go in SNI; addresses may not.
  if (not_ip && SSL_set_tlsext_host_name(stream.native_handle(), url.host.c_str()) != 1) {
    co_return tl::unexpected(StepError{Stage::dial, Error({}, "cannot set the server name")});
  }
  stream.set_verify_callback(ssl::host_name_verification(url.host));
  if (auto [ec] = co_await stream.async_handshake(ssl::stream_base::client, kUseTuple); ec) {
    co_return Failed(Stage::dial, ec);
  }
  co_return co_await Exchange(stream, url);
}

asio::awaitable<Result<std::string>> Fetch(HTTPURL url, std::string target, std::optional<ssl::context>& tls,
                                           Clock::time_point deadline) {
  const auto dial_error = [&](Error inner) { return unexpected(NewError("failed to dial to ", target).Base(std::move(inner))); };
  for (int hop = 0;; ++hop) {
    auto step = co_await Once(url, tls, deadline);
    if (!step) {
      if (step.error().stage == Stage::body) {
        co_return unexpected(NewError("failed to read HTTP response").Base(std::move(step.error().error)));
      }
      co_return dial_error(std::move(step.error().error));
    }
    if (!step->location.empty()) {
      if (hop == kMaxRedirects) co_return dial_error(Error({}, "stopped after 10 redirects"));
      const std::string location = ResolveLocation(url, step->location);
      auto next = ParseHTTPURL(location);
      if (!next) co_return dial_error(std::move(next.error()));
      // A configuration asked for over https is never read in the clear. The place is shown
      // without its user information, which may hold a password.
      if (url.TLS() && !next->TLS()) {
        co_return dial_error(Error({}, "refused a redirect from https to " +
                                          common::protocol::http::WithoutUserInfo(location)));
      }
      url = std::move(*next);
      continue;
    }
    if (step->status != 200) co_return unexpected(NewError("unexpected HTTP status code: ", step->status));
    co_return std::move(step->body);
  }
}

std::string Describe(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return "unknown failure";
  }
}

}  // namespace

Result<std::string> FetchHTTPContent(const std::string& target, std::chrono::milliseconds timeout) {
  auto url = ParseHTTPURL(target);
  if (!url) return unexpected(std::move(url.error()));
  const auto failed = [&](Error inner) { return unexpected(NewError("failed to dial to ", target).Base(std::move(inner))); };
  try {
    // Declared before the io_context so that the connections, destroyed with it, go first.
    std::optional<ssl::context> tls;

    asio::io_context ioc;
    const auto deadline = Clock::now() + timeout;
    std::optional<Result<std::string>> result;
    asio::co_spawn(ioc, Fetch(std::move(*url), target, tls, deadline),
                   [&](std::exception_ptr e, Result<std::string> r) {
                     if (e) {
                       result = failed(Error({}, Describe(e)));
                     } else {
                       result = std::move(r);
                     }
                   });
    ioc.run_until(deadline + kGrace);
    if (!result) return failed(CodeError(beast::error::timeout));
    return std::move(*result);
  } catch (const std::exception& e) {
    return failed(Error({}, e.what()));
  }
}

}  // namespace zerran::zerranstart
