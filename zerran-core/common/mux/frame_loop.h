#pragma once
// The frame-reading loop both ends of a multiplexed connection run: Keep frames go to their
// session's output, End frames close sessions, KeepAlive frames are dropped, and New frames go to
// the side's own handler (the server opens a session, the client ignores them).
#include <functional>
#include <memory>

#include "zerran-core/common/buf/buffered_reader.h"
#include "zerran-core/common/buf/io.h"
#include "zerran-core/common/mux/frame.h"
#include "zerran-core/common/mux/session.h"

namespace zerran::common::mux {

struct FrameLoop {
  std::shared_ptr<buf::BufferedReader> reader;
  std::shared_ptr<SessionManager> sessions;
  // The connection's writer, shared with the sessions, for the End frames the loop answers with.
  std::shared_ptr<buf::Writer> link;
  // Handles a New frame; the frame's data (if any) is still to be read.
  std::function<buf::Task<Result<void>>(const FrameMetadata&)> on_new;
  // What a failed write to a session's output is logged as, followed by the session ID.
  const char* downstream_failure = "failed to write to downstream. closing session ";
};

// Reads frames until the stream ends (success) or something fails: "failed to read metadata",
// "unknown status: <n>" or "failed to process data", each with its cause.
buf::Task<Result<void>> RunFrameLoop(const FrameLoop& loop);

// Copies one Keep or New frame's data to the session; a failed write ends the session (End frame
// to the peer, ends interrupted) but not the loop.
buf::Task<Result<void>> DeliverFrameData(const FrameLoop& loop, const FrameMetadata& meta,
                                         const std::shared_ptr<Session>& session, bool answer_with_end);

}  // namespace zerran::common::mux
