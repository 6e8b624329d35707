/*
 * Reads the frames of one connection in order and hands each to the step for its status. Whichever
 * step runs must take the frame's data off the reader, even when no session wants it, because the
 * next metadata starts right behind. A failed read ends the loop, while a failed write to one
 * session's output ends just that session.
 */
#include "zerran-core/common/mux/frame_loop.h"

#include "zerran-core/common/buf/errors.h"
#include "zerran-core/common/common.h"
#include "zerran-core/common/mux/errors.h"
#include "zerran-core/common/mux/writer.h"

namespace zerran::common::mux {
namespace {

buf::Task<Result<void>> SendEnd(const FrameLoop& loop, std::uint16_t id, bool error) {
  Writer end(id, {}, loop.link, TransferType::Stream, /*followup=*/true);
  if (error) end.SetError();
  co_return co_await end.Close();
}

buf::Task<Result<void>> HandleKeep(const FrameLoop& loop, const FrameMetadata& meta) {
  if (!meta.HasData()) co_return Result<void>{};
  auto session = loop.sessions->Get(meta.session_id);
  if (!session) {
    // The peer still sends for a session this side has ended: tell it again, and drop the data.
    (void)co_await SendEnd(loop, meta.session_id, false);
    co_return co_await DiscardFrameData(*loop.reader);
  }
  co_return co_await DeliverFrameData(loop, meta, session, true);
}

buf::Task<Result<void>> HandleEnd(const FrameLoop& loop, const FrameMetadata& meta) {
  // An unknown ID is no error: the session may already have been removed on this side.
  if (auto session = loop.sessions->Get(meta.session_id)) {
    if (meta.HasError()) {
      session->Interrupt();
    } else {
      // Closes just the output; the session stays listed until its own sending is done too.
      session->PeerDone();
    }
  }
  if (meta.HasData()) co_return co_await DiscardFrameData(*loop.reader);
  co_return Result<void>{};
}

}  // namespace

buf::Task<Result<void>> DeliverFrameData(const FrameLoop& loop, const FrameMetadata& meta,
                                         const std::shared_ptr<Session>& session, bool answer_with_end) {
  // The cut comes from the session, not from the frame. The piece is off the reader before the
  // write starts, so a failed write leaves the loop at the next frame.
  auto data = co_await ReadFrameData(*loop.reader, session->type);
  if (!data) co_return unexpected(std::move(data.error()));
  if (auto w = co_await session->output->WriteMultiBuffer(std::move(*data)); !w) {
    NewError(loop.downstream_failure, meta.session_id).Base(std::move(w.error())).WriteToLog(session->log_id);
    // Flagged as an error: data was lost, so the peer must not take the session as finished.
    if (answer_with_end) (void)co_await SendEnd(loop, meta.session_id, true);
    session->Interrupt();
  }
  co_return Result<void>{};
}

// The loop object is held by reference across suspensions, so the caller must keep it alive until
// this returns.
buf::Task<Result<void>> RunFrameLoop(const FrameLoop& loop) {
  for (;;) {
    auto meta = co_await ReadMetadata(*loop.reader);
    if (!meta) {
      if (buf::IsEOF(meta.error())) co_return Result<void>{};
      co_return unexpected(NewError("failed to read metadata").Base(std::move(meta.error())));
    }
    Result<void> handled;
    switch (meta->status) {
      case SessionStatus::New: handled = co_await loop.on_new(*meta); break;
      case SessionStatus::Keep: handled = co_await HandleKeep(loop, *meta); break;
      case SessionStatus::End: handled = co_await HandleEnd(loop, *meta); break;
      case SessionStatus::KeepAlive:
        if (meta->HasData()) handled = co_await DiscardFrameData(*loop.reader);
        break;
      default: co_return unexpected(NewError("unknown status: ", static_cast<int>(meta->status)).AtError());
    }
    if (!handled) co_return unexpected(NewError("failed to process data").Base(std::move(handled.error())));
  }
}

}  // namespace zerran::common::mux
