#pragma once
// A Connection seen as an Asio stream, so that stream layers of the libraries (the TLS stream and
// the WebSocket stream) run over any connection: a socket, a chained link, or a TLS session under
// a WebSocket. Each operation runs the connection's coroutine on the connection's executor.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/system/error_code.hpp>

#include "zerran-core/transport/internet/connection.h"

namespace zerran::transport::internet {

// The engine's error behind the last failed operation, kept so that a layer above, which only sees
// a library error code, can report the real cause.
struct StreamFailure {
  std::optional<Error> last;
};

using StreamCompletion = std::function<void(boost::system::error_code, std::size_t)>;

// Starts one read or write of the connection; `done` runs on the connection's executor. A read
// fills the parts in order (all of them when the connection reads scattered, else the first).
void StartStreamRead(const ConnectionPtr& conn, const std::shared_ptr<StreamFailure>& failure,
                     std::vector<boost::asio::mutable_buffer> parts, StreamCompletion done);
void StartStreamWrite(const ConnectionPtr& conn, const std::shared_ptr<StreamFailure>& failure,
                      std::vector<boost::asio::const_buffer> parts, StreamCompletion done);

class ConnectionStream {
 public:
  using executor_type = boost::asio::any_io_executor;
  // The TLS stream asks for the lowest layer; this adapter is its own.
  using lowest_layer_type = ConnectionStream;
  lowest_layer_type& lowest_layer() { return *this; }
  const lowest_layer_type& lowest_layer() const { return *this; }

  explicit ConnectionStream(ConnectionPtr conn)
      : conn_(std::move(conn)), exec_(conn_->GetExecutor()), failure_(std::make_shared<StreamFailure>()) {}

  executor_type get_executor() const noexcept { return exec_; }
  const ConnectionPtr& connection() const { return conn_; }
  // The engine's error of the last failed operation, if any.
  const std::optional<Error>& last_failure() const { return failure_->last; }

  template <typename MutableBuffers, typename Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    std::vector<boost::asio::mutable_buffer> parts;
    for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers); ++it) {
      const boost::asio::mutable_buffer b(*it);
      if (b.size() != 0) parts.push_back(b);
    }
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, std::vector<boost::asio::mutable_buffer> parts) {
          StartStreamRead(conn_, failure_, std::move(parts), Bind(std::move(handler)));
        },
        token, std::move(parts));
  }

  template <typename ConstBuffers, typename Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    std::vector<boost::asio::const_buffer> parts;
    for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers); ++it) {
      const boost::asio::const_buffer b(*it);
      if (b.size() != 0) parts.push_back(b);
    }
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, std::vector<boost::asio::const_buffer> parts) {
          StartStreamWrite(conn_, failure_, std::move(parts), Bind(std::move(handler)));
        },
        token, std::move(parts));
  }

  // What the WebSocket layer calls to drop the connection (its timeouts, its teardown).
  friend void beast_close_socket(ConnectionStream& s) { (void)s.conn_->Close(); }

 private:
  // Handlers may be move-only; the completion is a copyable function, so the handler is shared.
  template <typename Handler>
  static StreamCompletion Bind(Handler handler) {
    auto shared = std::make_shared<Handler>(std::move(handler));
    return [shared](boost::system::error_code ec, std::size_t n) { std::move(*shared)(ec, n); };
  }

  ConnectionPtr conn_;
  executor_type exec_;
  std::shared_ptr<StreamFailure> failure_;
};

}  // namespace zerran::transport::internet
