/*
 * Runs a WebSocket client on a single thread and lets other threads wait for its work. Callers
 * pass jobs to that thread and block on a future, so the stream, the write queue and the closed
 * flag need no lock. Connect comes first, then Read as often as needed, then StartReadLoop; after
 * that Read must not be used, because the stream takes one reader at a time. Handlers share
 * ownership of State, so it lives until the last of them is gone.
 */
#include "tavora/devtools_socket.h"

#include <deque>
#include <exception>
#include <future>
#include <thread>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

namespace tavora {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
// Makes each co_await return a tuple that starts with the error code, instead of throwing.
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

struct Address {
  std::string host;  // without the brackets of an IPv6 literal
  std::string port;
  std::string host_header;
  std::string target;
};

Result<Address> ParseAddress(std::string_view text) {
  constexpr std::string_view scheme = "ws://";
  if (!text.starts_with(scheme)) return Fail("not a ws:// address: " + std::string(text));
  text.remove_prefix(scheme.size());
  auto slash = text.find('/');
  std::string_view authority = text.substr(0, slash);
  // Without a slash the whole rest is the authority and the target becomes "/".
  Address a{.host_header = std::string(authority), .target = slash == text.npos ? "/" : std::string(text.substr(slash))};
  // The last colon, since an IPv6 literal contains colons of its own.
  auto colon = authority.rfind(':');
  // "[::1]" has colons but no port; the closing bracket at the end gives that away.
  if (colon == authority.npos || authority.ends_with(']')) return Fail("no port in " + std::string(text));
  a.host = std::string(authority.substr(0, colon));
  a.port = std::string(authority.substr(colon + 1));
  if (a.host.starts_with('[') && a.host.ends_with(']')) a.host = a.host.substr(1, a.host.size() - 2);
  return a;
}

}  // namespace

struct DevToolsSocket::State {
  asio::io_context io{1};
  // Keeps io.run() from returning while no operation is pending; the destructor releases it.
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  websocket::stream<beast::tcp_stream> ws{io};
  // Used by Read and by the read loop in turn; each consumes its message, so the next one starts
  // on an empty buffer.
  beast::flat_buffer incoming;
  // Beast allows one write at a time; the rest wait here with the promise of their caller.
  std::deque<std::pair<std::string, std::shared_ptr<std::promise<Result<void>>>>> outgoing;
  bool closed = false;
  std::thread thread;

  // On the socket's thread.
  Result<void> CloseNow() {
    if (closed) return {};
    // Set before the socket goes down, so that writes still queued behind this are refused.
    closed = true;
    beast::error_code ignored;
    auto& socket = beast::get_lowest_layer(ws).socket();
    // Shuts the TCP connection without a WebSocket closing handshake, so it does not wait for the
    // browser. A pending read then fails, which ends the read loop. An error from shutdown, such
    // as not being connected, does not matter; only that of close is reported.
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    beast::error_code ec;
    socket.close(ec);
    if (ec) return Fail("failed to close the connection to the browser: " + ec.message());
    return {};
  }

  // Needs a non-empty queue and the socket's thread. The text stays at the front until its write
  // has finished, because the buffer only points to it; adding to the back of a deque does not
  // move it.
  static void WriteNext(const std::shared_ptr<State>& self) {
    self->ws.async_write(asio::buffer(self->outgoing.front().first), [self](beast::error_code ec, std::size_t) {
      auto done = std::move(self->outgoing.front().second);
      self->outgoing.pop_front();
      if (ec) {
        done->set_value(Fail("failed to write to the browser: " + ec.message()));
      } else {
        done->set_value({});
      }
      // Goes on after a failed write too, so that each waiting caller gets its own result.
      if (!self->outgoing.empty()) WriteNext(self);
    });
  }
};

namespace {

// Waits for work done on the socket's thread; past the limit the connection is closed, which
// ends the work, and the caller gets the time-out.
template <typename T>
Result<T> Await(const std::shared_ptr<DevToolsSocket::State>& state, std::future<Result<T>> pending,
                std::chrono::milliseconds limit, std::string_view what) {
  if (pending.wait_for(limit) != std::future_status::ready) {
    // Posted, because the stream belongs to the socket's thread. One operation that runs out of
    // time thus ends the whole connection, not just itself.
    asio::post(state->io, [state] { (void)state->CloseNow(); });
    return Fail(std::string(what) + ": no answer from the browser within " + std::to_string(limit.count()) + " ms");
  }
  // get() rethrows what escaped the coroutine, and throws if the promise was dropped unfulfilled;
  // both become an error value.
  try {
    return pending.get();
  } catch (const std::exception& e) {
    return Fail(std::string(what) + ": " + e.what());
  }
}

}  // namespace

DevToolsSocket::DevToolsSocket(std::shared_ptr<State> state) : state_(std::move(state)) {}

Result<std::unique_ptr<DevToolsSocket>> DevToolsSocket::Connect(std::string_view address, std::string_view origin,
                                                                std::chrono::milliseconds limit) {
  auto parsed = ParseAddress(address);
  if (!parsed) return std::unexpected(parsed.error());
  auto state = std::make_shared<State>();
  // The thread's function holds its own reference to the state.
  state->thread = std::thread([state] { state->io.run(); });
  // Created before connecting, so that each failing return below closes the connection and joins
  // the thread through the destructor.
  std::unique_ptr<DevToolsSocket> socket(new DevToolsSocket(state));

  auto connect = [state, a = *parsed, origin = std::string(origin)]() -> asio::awaitable<Result<void>> {
    tcp::resolver resolver(state->io);
    auto [resolve_error, endpoints] = co_await resolver.async_resolve(a.host, a.port, kNoThrow);
    if (resolve_error) co_return Fail(resolve_error.message());
    // Tries the resolved endpoints in turn until one accepts.
    auto [connect_error, endpoint] = co_await beast::get_lowest_layer(state->ws).async_connect(endpoints, kNoThrow);
    if (connect_error) co_return Fail(connect_error.message());
    // Has to be set before the handshake, since it adds the Origin header to the upgrade request.
    state->ws.set_option(websocket::stream_base::decorator(
        [origin](websocket::request_type& request) { request.set(beast::http::field::origin, origin); }));
    // Screenshots come back as one message.
    state->ws.read_message_max(64 << 20);
    auto [handshake_error] = co_await state->ws.async_handshake(a.host_header, a.target, kNoThrow);
    if (handshake_error) co_return Fail(handshake_error.message());
    state->ws.text(true);
    co_return Result<void>{};
  };
  // One limit covers name lookup, connection and handshake together.
  auto connected = Await(state, asio::co_spawn(state->io, connect, asio::use_future), limit, "connect");
  if (!connected) {
    return Fail("failed to connect to the browser at " + std::string(address) + ": " + connected.error().message);
  }
  return socket;
}

DevToolsSocket::~DevToolsSocket() {
  (void)Close();
  // Lets io.run() return once the remaining handlers are done; without it the join below would
  // never end.
  state_->work.reset();
  if (state_->thread.get_id() == std::this_thread::get_id()) {
    // Dropped by one of its own handlers: the thread holds the state and ends by itself.
    state_->thread.detach();
  } else {
    state_->thread.join();
  }
}

bool DevToolsSocket::OnSocketThread() const { return state_->io.get_executor().running_in_this_thread(); }

Result<std::string> DevToolsSocket::Read(std::chrono::milliseconds limit) {
  // The coroutine needs this very thread to make progress, so waiting here would block for ever.
  if (OnSocketThread()) return Fail("read: would wait for its own thread");
  auto read = [state = state_]() -> asio::awaitable<Result<std::string>> {
    auto [ec, size] = co_await state->ws.async_read(state->incoming, kNoThrow);
    if (ec) co_return Fail("failed to read from the browser: " + ec.message());
    std::string message = beast::buffers_to_string(state->incoming.data());
    state->incoming.consume(size);
    co_return message;
  };
  // A time-out closes the connection, so a Read that timed out cannot be repeated.
  return Await(state_, asio::co_spawn(state_->io, read, asio::use_future), limit, "read");
}

Result<void> DevToolsSocket::Write(std::string message, std::chrono::milliseconds limit) {
  if (OnSocketThread()) return Fail("write: would wait for its own thread");
  auto done = std::make_shared<std::promise<Result<void>>>();
  auto written = done->get_future();
  asio::post(state_->io, [state = state_, message = std::move(message), done]() mutable {
    // Checked when the job runs, not when Write is called, because the connection may close in
    // between.
    if (state->closed) {
      done->set_value(Fail("the connection to the browser is closed"));
      return;
    }
    state->outgoing.emplace_back(std::move(message), std::move(done));
    // A size of 1 means no write was under way. Of three quick messages the first starts the
    // chain; the second and third only raise the size to 2 and 3 and are picked up by the handler
    // of the write before them.
    if (state->outgoing.size() == 1) State::WriteNext(state);
  });
  return Await(state_, std::move(written), limit, "write");
}

// Returns at once. The handlers move into the coroutine and live as long as it does.
void DevToolsSocket::StartReadLoop(MessageHandler on_message, EndHandler on_end) {
  auto loop = [state = state_, on_message = std::move(on_message),
               on_end = std::move(on_end)]() -> asio::awaitable<void> {
    for (;;) {
      auto [ec, size] = co_await state->ws.async_read(state->incoming, kNoThrow);
      if (ec) {
        // Reached after Close as well, since closing makes the pending read fail.
        on_end(Error{"the connection to the browser ended: " + ec.message()});
        co_return;
      }
      std::string message = beast::buffers_to_string(state->incoming.data());
      state->incoming.consume(size);
      // The next read starts only when the handler returns: messages stay in order, but a slow
      // handler holds up queued writes and Close too.
      on_message(std::move(message));
    }
  };
  asio::co_spawn(state_->io, std::move(loop), asio::detached);
}

Result<void> DevToolsSocket::Close() {
  if (OnSocketThread()) return state_->CloseNow();
  auto done = std::make_shared<std::promise<Result<void>>>();
  auto closed = done->get_future();
  asio::post(state_->io, [state = state_, done] { done->set_value(state->CloseNow()); });
  // Waits without a limit, so it returns only when the socket's thread is free to run the job.
  return closed.get();
}

}  // namespace tavora
