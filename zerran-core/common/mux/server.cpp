/*
 * Unpacks one multiplexed connection into separate requests and packs their answers back into it.
 * ServeMux builds a pipe for each direction, starts Run on the inner ends and returns the outer
 * ones. Run drives the frame loop; each New frame reaches OpenSession, which dispatches the
 * target, lists the session and starts ReturnAnswer to copy the answer into frames. The sessions
 * share the connection's writer, and the session manager connects the loop's Keep and End frames
 * with the links opened here.
 */
#include "zerran-core/common/mux/server.h"

#include <boost/asio/this_coro.hpp>

#include "zerran-core/common/buf/buffered_reader.h"
#include "zerran-core/common/buf/copy.h"
#include "zerran-core/common/buf/errors.h"
#include "zerran-core/common/common.h"
#include "zerran-core/common/log/log.h"
#include "zerran-core/common/mux/errors.h"
#include "zerran-core/common/mux/frame_loop.h"
#include "zerran-core/common/mux/writer.h"
#include "zerran-core/common/protocol/user.h"
#include "zerran-core/common/session/context.h"
#include "zerran-core/common/task/gate.h"
#include "zerran-core/features/routing/dispatcher.h"
#include "zerran-core/transport/pipe/pipe.h"

namespace zerran::common::mux {
namespace {

namespace asio = boost::asio;

struct ServerWorker {
  Context ctx;
  asio::any_io_executor executor;
  std::shared_ptr<features::routing::Dispatcher> dispatcher;
  transport::Link link;
  std::shared_ptr<SessionManager> sessions = SessionManager::New();
};

// Sends the target's answer back as the session's frames; the client opened the session, so the
// first frame is a Keep.
asio::awaitable<void> ReturnAnswer(std::shared_ptr<Session> s, net::Destination target,
                                   std::shared_ptr<buf::Writer> link) {
  auto writer = std::make_shared<Writer>(s->id, std::move(target), std::move(link), s->type, /*followup=*/true);
  auto copied = co_await buf::Copy(s->input, writer);
  if (!copied) {
    NewError("session ", s->id, " ends.").Base(std::move(copied.error())).WriteToLog(s->log_id);
    // Must come before Close, so that the peer learns the answer was cut short.
    writer->SetError();
  }
  (void)co_await writer->Close();
  // A finished copy ends just the sending half, and the session stays listed until the client's
  // End frame. A failed one cuts both directions at once.
  if (copied) {
    s->SendingDone();
  } else {
    s->Interrupt();
  }
}

std::shared_ptr<log::AccessMessage> AccessFor(const Context& ctx, const net::Destination& target) {
  auto access = std::make_shared<log::AccessMessage>();
  access->to = target.String();
  access->status = log::kAccepted;
  if (auto inbound = session::InboundFromContext(ctx)) {
    if (inbound->source.IsValid()) access->from = inbound->source.String();
    if (inbound->user) access->email = inbound->user->email;
  }
  return access;
}

asio::awaitable<Result<void>> OpenSession(std::shared_ptr<ServerWorker> w, const FrameLoop& loop,
                                          FrameMetadata meta) {
  const auto log_id = session::ExportIDToError(w->ctx);
  NewError.Info(log_id, "received request for ", meta.target);
  auto ctx = log::AccessEnabled() ? log::ContextWithAccessMessage(w->ctx, AccessFor(w->ctx, meta.target)) : w->ctx;
  // The frame loop waits here, so no further frame is read until the dispatcher has answered.
  auto link = co_await w->dispatcher->Dispatch(ctx, meta.target);
  // The error goes back through on_new and ends the frame loop, and with it the other sessions.
  if (!link) {
    if (meta.HasData()) (void)co_await DiscardFrameData(*loop.reader);
    co_return unexpected(NewError("failed to dispatch request.").Base(std::move(link.error())));
  }
  const auto type = meta.target.network == net::Network::UDP ? TransferType::Packet : TransferType::Stream;
  auto s = std::make_shared<Session>(meta.session_id, link->reader, link->writer, type, log_id);
  // Listed before the task starts: Add sets the parent through which ReturnAnswer takes the
  // session off the list.
  w->sessions->Add(s);
  task::Spawn(ctx, w->executor, ReturnAnswer(s, meta.target, w->link.writer), [s] { s->Interrupt(); });
  if (!meta.HasData()) co_return Result<void>{};
  // No End frame is sent from here on a failed write, since ReturnAnswer closes the session's
  // writer once its copy ends.
  co_return co_await DeliverFrameData(loop, meta, s, false);
}

asio::awaitable<void> Run(std::shared_ptr<ServerWorker> w) {
  auto reader = std::make_shared<buf::BufferedReader>(w->link.reader);
  FrameLoop loop{
      .reader = reader,
      .sessions = w->sessions,
      .link = w->link.writer,
      .downstream_failure = "failed to write to downstream writer. closing session ",
  };
  // Capturing loop by reference works because it lives in this coroutine until RunFrameLoop has
  // returned.
  loop.on_new = [w, &loop](const FrameMetadata& meta) { return OpenSession(w, loop, meta); };
  auto r = co_await RunFrameLoop(loop);
  if (r) {
    // The client ends its connection only once none of its sessions is left: whatever is still
    // open here has nobody to answer to.
    w->sessions->Interrupt(NewError("the mux connection ended"));
  } else {
    auto err = NewError("unexpected EOF").Base(std::move(r.error()));
    err.WriteToLog(session::ExportIDToError(w->ctx));
    (void)common::Interrupt(*w->link.reader);
    w->sessions->Interrupt(err);
  }
  // Answers still on their way end with a failed write; the client sees the stream end.
  (void)common::Close(*w->link.writer);
}

}  // namespace

asio::awaitable<Result<transport::Link>> ServeMux(Context ctx,
                                                  std::shared_ptr<features::routing::Dispatcher> dispatcher) {
  namespace pipe = transport::pipe;
  auto uplink = pipe::New(pipe::OptionsFromContext(ctx));
  auto downlink = pipe::New(pipe::OptionsFromContext(ctx));
  auto w = std::make_shared<ServerWorker>();
  w->ctx = ctx;
  w->executor = co_await asio::this_coro::executor;
  w->dispatcher = std::move(dispatcher);
  // The worker reads what the caller writes to the uplink; its frames leave through the downlink,
  // whose reader the caller gets below.
  w->link = transport::Link{uplink.reader, downlink.writer};
  transport::Link ends = w->link;
  task::Spawn(ctx, w->executor, Run(w), [ends] {
    (void)common::Interrupt(*ends.reader);
    (void)common::Interrupt(*ends.writer);
  });
  co_return transport::Link{downlink.reader, uplink.writer};
}

}  // namespace zerran::common::mux
