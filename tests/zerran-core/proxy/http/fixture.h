#pragma once
// The HTTP proxy server over real loopback connections: the test plays the client on a plain
// socket and the outbound side through a fake dispatcher whose links it serves itself.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <gtest/gtest.h>

#include "support/coro.h"
#include "zerran-core/common/session/context.h"
#include "zerran-core/features/policy/policy.h"
#include "zerran-core/features/routing/dispatcher.h"
#include "zerran-core/proxy/http/config.pb.h"
#include "zerran-core/proxy/http/server.h"
#include "zerran-core/transport/pipe/pipe.h"

namespace zerran::proxy::http::test {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
inline constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// Serves the outbound side of one dispatched link.
using Responder = std::function<asio::awaitable<void>(transport::Link outbound)>;

// Sends back everything it receives; closes its side at the end of the stream.
asio::awaitable<void> Echo(transport::Link link);
// Never answers and never ends.
asio::awaitable<void> Silent(transport::Link link);
// Collects one request (header and, by Content-Length or chunked framing, its body), records its
// text, then writes `response` and, when `close` is set, closes its side.
Responder Answer(std::string response, bool close, std::shared_ptr<std::vector<std::string>> requests);

class FakeDispatcher final : public features::PassiveFeature<features::routing::Dispatcher> {
 public:
  asio::awaitable<Result<transport::Link>> Dispatch(common::Context ctx, common::net::Destination dest) override;

  Responder responder = Echo;
  std::vector<common::net::Destination> dests;
  std::vector<common::Context> contexts;
};

class FixedPolicy final : public features::PassiveFeature<features::policy::Manager> {
 public:
  explicit FixedPolicy(features::policy::Session s) : s_(s) {}
  features::policy::Session ForLevel(std::uint32_t) const override { return s_; }
  features::policy::System ForSystem() const override { return {}; }

 private:
  features::policy::Session s_;
};

// Short limits so that time-outs show within a test.
features::policy::Session ShortSession();

class HttpServerTest : public ::testing::Test {
 protected:
  // Accepts a loopback connection, starts Process on it with a context carrying an inbound
  // record, and returns the client's end. The connection is closed when Process returns, as the
  // worker does.
  tcp::socket Connect(const core::proxy::http::ServerConfig& config = {},
                      features::policy::Session policy = ShortSession());

  void Write(tcp::socket& client, std::string_view text);
  std::string ReadExactly(tcp::socket& client, std::size_t n);
  // Everything up to the end of the stream (bounded in time by RunCoro).
  std::string ReadToEnd(tcp::socket& client);
  bhttp::response<bhttp::string_body> ReadResponse(tcp::socket& client);
  // Runs the loop until Process has returned.
  const Result<void>& WaitProcess(std::chrono::milliseconds limit = 2s);
  // The test's client sockets are gone by now; Process, the responders and every job they started
  // must then end, as they do when an engine closes.
  void TearDown() override;

  asio::io_context io;
  std::shared_ptr<FakeDispatcher> dispatcher = std::make_shared<FakeDispatcher>();
  std::shared_ptr<common::session::Inbound> inbound = std::make_shared<common::session::Inbound>();
  std::shared_ptr<Server> server;
  std::optional<Result<void>> result;
  boost::beast::flat_buffer read_buffer;  // what a response read took beyond the response
};

}  // namespace zerran::proxy::http::test
