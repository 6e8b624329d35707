/*
 * Holds back a header until the first payload, the end of the stream or a timer releases it.
 * Whichever comes first calls Open, which sets opened_ and turns buffering off; the other paths
 * test that flag, so later writes go straight through the body codec. The flag has no lock, so the
 * timer and the writes must run on the same executor without overlapping.
 */
#include "zerran-core/proxy/vmess/encoding/header_first_writer.h"

#include "zerran-core/common/session/context.h"
#include "zerran-core/common/task/gate.h"
#include "zerran-core/proxy/vmess/account.h"
#include "zerran-core/proxy/vmess/encoding/errors.h"

namespace zerran::proxy::vmess::encoding {

namespace buf = common::buf;

HeaderFirstWriter::HeaderFirstWriter(common::Context ctx, const boost::asio::any_io_executor& executor, Parts parts)
    : ctx_(std::move(ctx)), parts_(std::move(parts)), wait_(executor) {}

std::shared_ptr<HeaderFirstWriter> HeaderFirstWriter::New(common::Context ctx,
                                                          const boost::asio::any_io_executor& executor, Parts parts,
                                                          std::chrono::steady_clock::duration wait) {
  // Only the session's ID and gate are kept: the whole context may hold what holds this writer.
  auto kept = common::task::ContextWithGate(
      common::session::ContextWithID(common::Context{}, common::session::IDFromContext(ctx)),
      common::task::GateFromContext(ctx));
  auto writer = std::make_shared<HeaderFirstWriter>(std::move(kept), executor, std::move(parts));
  writer->wait_.expires_after(wait);
  // The handler holds a weak pointer, so a pending wait does not keep an abandoned writer alive.
  writer->wait_.async_wait([weak = std::weak_ptr<HeaderFirstWriter>(writer)](const boost::system::error_code& ec) {
    auto self = weak.lock();
    // The flag is tested besides the error code because cancelling cannot recall a handler that is
    // already queued with success.
    if (ec || !self || self->opened_) return;
    // These are copied out first because self is moved away in the Spawn call, where the order of
    // evaluating arguments is not fixed.
    auto executor = self->wait_.get_executor();
    auto ctx = self->ctx_;
    auto conn = self->parts_.conn;
    (void)common::task::Spawn(ctx, executor, SendHeaderAlone(std::move(self)), [conn] { (void)conn->Close(); });
  });
  return writer;
}

boost::asio::awaitable<void> HeaderFirstWriter::SendHeaderAlone(std::shared_ptr<HeaderFirstWriter> self) {
  // Tested again, since a write may have opened the writer between the spawn and this first step.
  if (self->opened_) co_return;
  if (auto sent = co_await self->Open(); !sent) {
    NewError("failed to send the header")
        .Base(std::move(sent.error()))
        .WriteToLog(common::session::ExportIDToError(self->ctx_));
    (void)self->parts_.conn->Close();
  }
}

buf::Task<Result<void>> HeaderFirstWriter::Open() {
  // Set before the co_await, so that a timer handler or write that runs while the flush is
  // suspended does not open a second time.
  opened_ = true;
  // Cancelled now, while this thread is awake anyway: left to fire, it would wake the thread again
  // for nothing.
  wait_.cancel();
  co_return co_await parts_.buffered->SetBuffered(false);
}

buf::Task<Result<void>> HeaderFirstWriter::WriteMultiBuffer(buf::MultiBuffer mb) {
  // The codec takes an empty list for the end of the stream, which only WriteEnd may send.
  if (buf::IsEmpty(mb)) co_return Result<void>{};
  // Written while buffering is still on, so the payload joins the waiting header and Open sends
  // both.
  auto written = co_await parts_.body->WriteMultiBuffer(std::move(mb));
  if (!written || opened_) co_return written;
  co_return co_await Open();
}

buf::Task<Result<void>> HeaderFirstWriter::WriteEnd() {
  if (parts_.marks_end) {
    // The empty list is the codec's end mark. It goes to the body directly because
    // WriteMultiBuffer above drops empty lists.
    buf::MultiBuffer end;
    if (auto r = co_await parts_.body->WriteMultiBuffer(std::move(end)); !r) co_return r;
  }
  // Without a payload or an end mark the header still has to leave, so Open runs here too.
  if (opened_) co_return Result<void>{};
  co_return co_await Open();
}

bool MarksEnd(const common::protocol::RequestHeader& header) {
  // A missing account, or one of another type, gives null and counts as not having turned the end
  // chunk off.
  const auto* account = dynamic_cast<const MemoryAccount*>(header.user.account.get());
  return header.option.Has(common::protocol::RequestOption::ChunkStream) &&
         !(account != nullptr && account->no_termination_signal);
}

}  // namespace zerran::proxy::vmess::encoding
