/*
 * Runs one read or write of a Connection as a coroutine and reports the result to an Asio-style
 * completion. The Start functions spawn ReadOnce or WriteOnce on the connection's executor, and
 * Finish passes the outcome to the callback. On failure the callback gets a library code, while
 * the full error stays in the shared StreamFailure.
 */
#include "zerran-core/transport/internet/connection_stream.h"

#include <array>
#include <span>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>

namespace zerran::transport::internet {
namespace {

namespace asio = boost::asio;

// The libraries know the end of a stream only by their own code.
boost::system::error_code StreamCode(const Error& err) {
  if (common::errors::Is(err, common::errors::Errc::eof)) return asio::error::eof;
  const std::error_code code = err.Code();
  // System errors keep their number across the two category types; what has no library equivalent
  // here becomes connection_aborted.
  if (code.category() == std::system_category()) return {code.value(), boost::system::system_category()};
  return asio::error::connection_aborted;
}

using Outcome = std::pair<boost::system::error_code, std::size_t>;

asio::awaitable<Outcome> ReadOnce(ConnectionPtr conn, std::shared_ptr<StreamFailure> failure,
                                  std::vector<asio::mutable_buffer> parts) {
  // With nothing to fill, the operation succeeds with 0 bytes and leaves the connection alone.
  if (parts.empty()) co_return Outcome{};
  Result<std::size_t> n;
  auto* scatter = dynamic_cast<common::buf::ScatterReader*>(conn.get());
  if (scatter != nullptr && parts.size() > 1) {
    std::array<std::span<std::uint8_t>, 16> spans;
    // At most 16 parts go into one call. Of 20 parts the last 4 stay untouched, which is allowed
    // because a read_some may transfer less than asked.
    const std::size_t count = std::min(parts.size(), spans.size());
    for (std::size_t i = 0; i < count; ++i) spans[i] = {static_cast<std::uint8_t*>(parts[i].data()), parts[i].size()};
    n = co_await scatter->ReadV(std::span<const std::span<std::uint8_t>>(spans.data(), count));
  } else {
    n = co_await conn->Read({static_cast<std::uint8_t*>(parts[0].data()), parts[0].size()});
  }
  if (!n) {
    // The code is taken first, since the next line moves the error away.
    auto code = StreamCode(n.error());
    failure->last = std::move(n.error());
    co_return Outcome{code, 0};
  }
  co_return Outcome{{}, *n};
}

asio::awaitable<Outcome> WriteOnce(ConnectionPtr conn, std::shared_ptr<StreamFailure> failure,
                                   std::vector<asio::const_buffer> parts) {
  if (parts.empty()) co_return Outcome{};
  Result<std::size_t> n;
  auto* gather = dynamic_cast<common::buf::GatherWriter*>(conn.get());
  if (gather != nullptr && parts.size() > 1) {
    std::array<std::span<const std::uint8_t>, 16> spans;
    const std::size_t count = std::min(parts.size(), spans.size());
    for (std::size_t i = 0; i < count; ++i) {
      spans[i] = {static_cast<const std::uint8_t*>(parts[i].data()), parts[i].size()};
    }
    n = co_await gather->WriteV(std::span<const std::span<const std::uint8_t>>(spans.data(), count));
  } else {
    // Without gathered writes only the first part goes out; the returned count tells the caller
    // where to resume.
    n = co_await conn->Write({static_cast<const std::uint8_t*>(parts[0].data()), parts[0].size()});
  }
  if (!n) {
    auto code = StreamCode(n.error());
    failure->last = std::move(n.error());
    co_return Outcome{code, 0};
  }
  co_return Outcome{{}, *n};
}

void Finish(StreamCompletion done, std::exception_ptr thrown, Outcome outcome) {
  // An exception must not skip the completion, or the layer above would wait forever; it is
  // reported as an aborted operation with 0 bytes.
  if (thrown) outcome = {asio::error::operation_aborted, 0};
  done(outcome.first, outcome.second);
}

}  // namespace

void StartStreamRead(const ConnectionPtr& conn, const std::shared_ptr<StreamFailure>& failure,
                     std::vector<asio::mutable_buffer> parts, StreamCompletion done) {
  // The coroutine holds its own shares of the connection and the failure record, so both outlive
  // the caller's references. The memory behind the parts is not copied and must stay valid until
  // done runs.
  asio::co_spawn(conn->GetExecutor(), ReadOnce(conn, failure, std::move(parts)),
                 [done = std::move(done)](std::exception_ptr e, Outcome o) mutable { Finish(std::move(done), e, o); });
}

void StartStreamWrite(const ConnectionPtr& conn, const std::shared_ptr<StreamFailure>& failure,
                      std::vector<asio::const_buffer> parts, StreamCompletion done) {
  asio::co_spawn(conn->GetExecutor(), WriteOnce(conn, failure, std::move(parts)),
                 [done = std::move(done)](std::exception_ptr e, Outcome o) mutable { Finish(std::move(done), e, o); });
}

}  // namespace zerran::transport::internet
