/*
 * Runs several sessions over one link. Dispatch allocates a session and spawns FetchInput, which
 * sends that session's input through the shared link writer, while FetchOutput reads the frames
 * coming back. Monitor waits until the worker is done or idle, then cuts the remaining sessions
 * and shuts the link. End stores the cause first and closes done_ second, so Monitor finds the
 * cause when it wakes.
 */
#include "zerran-core/common/mux/client_worker.h"

#include "zerran-core/common/buf/buffered_reader.h"
#include "zerran-core/common/buf/copy.h"
#include "zerran-core/common/buf/errors.h"
#include "zerran-core/common/common.h"
#include "zerran-core/common/mux/errors.h"
#include "zerran-core/common/mux/frame_loop.h"
#include "zerran-core/common/mux/writer.h"
#include "zerran-core/common/session/context.h"
#include "zerran-core/common/signal/deadline.h"
#include "zerran-core/common/signal/waiter.h"
#include "zerran-core/common/task/gate.h"

namespace zerran::common::mux {
namespace {

namespace asio = boost::asio;

// The first read had nothing to send in time (or could not wait): the New frame goes out without
// data, so the server can open the target at once.
bool NothingCameFirst(const Error& err) {
  // An input already at its end counts too: the New frame still goes out before the writer is
  // closed.
  return errors::Is(err, errors::Errc::read_timeout) || errors::Is(err, errors::Errc::not_timeout_reader) ||
         buf::IsEOF(err);
}

asio::awaitable<void> FetchInput(std::shared_ptr<Session> s, net::Destination target,
                                 std::shared_ptr<buf::Writer> link) {
  NewError.Info(s->log_id, "dispatching request to ", target);
  auto writer = std::make_shared<Writer>(s->id, target, std::move(link), s->type);
  auto first = co_await buf::CopyOnceTimeout(*s->input, *writer, ClientWorker::kFirstPayloadWait);
  if (!first && NothingCameFirst(first.error())) {
    buf::MultiBuffer none;
    first = co_await writer->WriteMultiBuffer(std::move(none));
  }
  bool failed = false;
  if (!first) {
    NewError("failed to write first payload").Base(std::move(first.error())).WriteToLog(s->log_id);
    failed = true;
  } else if (auto rest = co_await buf::Copy(s->input, writer); !rest) {
    NewError("failed to fetch all input").Base(std::move(rest.error())).WriteToLog(s->log_id);
    failed = true;
  }
  // The writer is closed on both paths, and a failure is marked on it first.
  if (failed) writer->SetError();
  (void)co_await writer->Close();
  if (failed) {
    s->Interrupt();
  } else {
    // Reports just this direction as finished; replies may still arrive through FetchOutput.
    s->SendingDone();
  }
}

}  // namespace

ClientWorker::ClientWorker(transport::Link link, ClientStrategy strategy)
    : link_(std::move(link)), strategy_(strategy) {}

std::shared_ptr<ClientWorker> ClientWorker::New(const Context& ctx, const asio::any_io_executor& executor,
                                                transport::Link link, ClientStrategy strategy) {
  auto w = std::shared_ptr<ClientWorker>(new ClientWorker(std::move(link), strategy));
  // Both coroutines hold the worker by shared_ptr, so it lives until they have ended even if its
  // other owners drop it.
  task::Spawn(ctx, executor, FetchOutput(w), [reader = w->link_.reader] { (void)common::Interrupt(*reader); });
  task::Spawn(ctx, executor, Monitor(w), [done = w->done_] { (void)done->Close(); });
  return w;
}

bool ClientWorker::IsFull() const {
  if (Closed() || sessions_->Closed()) return true;
  // A limit of 0 or less means none. With max_concurrency 8, a Size of 7 still takes a session and
  // 8 does not.
  if (strategy_.max_connection > 0 && sessions_->Count() >= strategy_.max_connection) return true;
  return strategy_.max_concurrency > 0 && sessions_->Size() >= strategy_.max_concurrency;
}

bool ClientWorker::Dispatch(const Context& ctx, const asio::any_io_executor& executor, transport::Link link) {
  if (IsFull()) return false;
  net::Destination target;
  if (auto outbound = session::OutboundFromContext(ctx)) target = outbound->target;
  const auto type = target.network == net::Network::UDP ? TransferType::Packet : TransferType::Stream;
  auto s = sessions_->Allocate(link.reader, link.writer, type, session::ExportIDToError(ctx), strategy_);
  // IsFull is only an early test: another thread may take the last place before Allocate, which
  // gets the same limits and can still refuse.
  if (!s) return false;
  task::Spawn(ctx, executor, FetchInput(s, std::move(target), link_.writer), [s] { s->Interrupt(); });
  return true;
}

void ClientWorker::End(Error cause) {
  {
    std::lock_guard lock(mu_);
    // The first cause wins and later calls keep it. The lock is released before done_ is closed,
    // so whatever that wakes can call Cause without waiting for this thread.
    if (!cause_) cause_ = std::move(cause);
  }
  (void)done_->Close();
}

Error ClientWorker::Cause() const {
  std::lock_guard lock(mu_);
  // The fallback covers a Monitor that was cancelled before End gave a cause.
  return cause_ ? *cause_ : NewError("the mux connection is closed");
}

asio::awaitable<void> ClientWorker::FetchOutput(std::shared_ptr<ClientWorker> self) {
  auto reader = std::make_shared<buf::BufferedReader>(self->link_.reader);
  FrameLoop loop{
      .reader = reader,
      .sessions = self->sessions_,
      .link = self->link_.writer,
      // The server opens no sessions; anything it sends with one is dropped.
      .on_new = [reader](const FrameMetadata& meta) -> buf::Task<Result<void>> {
        // The frame's data follows on the same reader and has to be read off, or the loop would
        // take it for the start of the next frame.
        if (meta.HasData()) co_return co_await DiscardFrameData(*reader);
        co_return Result<void>{};
      },
  };
  auto r = co_await RunFrameLoop(loop);
  if (!r) {
    // Logged before the move, which leaves the error without a record.
    r.error().WriteToLog();
    self->End(std::move(r.error()));
  } else {
    self->End(NewError("the mux connection ended"));
  }
}

asio::awaitable<void> ClientWorker::Monitor(std::shared_ptr<ClientWorker> self) {
  const auto executor = co_await asio::this_coro::executor;
  while (!self->done_->Done()) {
    signal::Deadline tick(executor, kIdleCheck);
    if (co_await signal::WaitAny(*self->done_, tick) == signal::kCancelled) break;
    // A session can be added after Size was read, so End waits for CloseIfNoSession to agree. Once
    // the sessions are closed IsFull is true, which turns new requests away.
    if (!self->done_->Done() && self->sessions_->Size() == 0 && self->sessions_->CloseIfNoSession()) {
      self->End(NewError("the mux connection was idle"));
    }
  }
  // Sessions still open cannot finish without their connection: they are cut, not ended cleanly.
  self->sessions_->Interrupt(self->Cause());
  (void)common::Close(*self->link_.writer);
  (void)common::Interrupt(*self->link_.reader);
}

}  // namespace zerran::common::mux
