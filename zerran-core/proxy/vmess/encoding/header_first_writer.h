#pragma once
// The writing end of one direction of a VMess connection, for either side. The direction's header
// waits in the buffered writer under the body codec for the first payload, so that both leave in
// one write; when none has come within the wait, the header leaves alone, because with a protocol
// whose far side speaks first nothing else would send it. The direction's end is the codec's
// end-of-stream chunk, when the request asked for chunks and the account did not turn it off.
#include <chrono>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include "zerran-core/common/buf/buffered_writer.h"
#include "zerran-core/common/buf/end_marking_writer.h"
#include "zerran-core/common/buf/io.h"
#include "zerran-core/common/context/context.h"
#include "zerran-core/common/protocol/headers.h"
#include "zerran-core/transport/internet/connection.h"

namespace zerran::proxy::vmess::encoding {

class HeaderFirstWriter final : public common::buf::Writer, public common::buf::EndMarkingWriter {
 public:
  struct Parts {
    // Closed when the header cannot leave on its own, so that both directions stop.
    transport::internet::ConnectionPtr conn;
    // Holds the encoded header; `body` writes into it.
    std::shared_ptr<common::buf::BufferedWriter> buffered;
    std::shared_ptr<common::buf::Writer> body;
    // MarksEnd(header).
    bool marks_end = false;
  };

  // Starts the wait on `executor`, the one the writer is used on. Sending the header alone runs
  // in the gate of `ctx` and logs under its session.
  static std::shared_ptr<HeaderFirstWriter> New(common::Context ctx, const boost::asio::any_io_executor& executor,
                                                Parts parts, std::chrono::steady_clock::duration wait);

  common::buf::Task<Result<void>> WriteMultiBuffer(common::buf::MultiBuffer mb) override;
  // The end-of-stream chunk (when marked); the header leaves now if it has not.
  common::buf::Task<Result<void>> WriteEnd() override;

  HeaderFirstWriter(common::Context ctx, const boost::asio::any_io_executor& executor, Parts parts);

 private:
  // Turns buffering off: the header and whatever came with it leave.
  common::buf::Task<Result<void>> Open();
  static boost::asio::awaitable<void> SendHeaderAlone(std::shared_ptr<HeaderFirstWriter> self);

  common::Context ctx_;
  Parts parts_;
  bool opened_ = false;
  boost::asio::steady_timer wait_;
};

// Whether each direction of `header`'s request ends with the end-of-stream chunk: the request
// asked for chunks and its user's account did not turn the chunk off.
bool MarksEnd(const common::protocol::RequestHeader& header);

}  // namespace zerran::proxy::vmess::encoding
