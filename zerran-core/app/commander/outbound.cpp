#include "zerran-core/app/commander/outbound.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>

#include "zerran-core/app/commander/errors.h"
#include "zerran-core/app/commander/splice.h"
#include "zerran-core/transport/link.h"

namespace zerran::app::commander {
namespace {

void InterruptLink(const transport::Link& link) {
  if (auto* i = dynamic_cast<common::Interruptible*>(link.reader.get())) i->Interrupt();
  if (auto* i = dynamic_cast<common::Interruptible*>(link.writer.get())) i->Interrupt();
}

}  // namespace

Result<void> OutboundHandler::Start() {
  std::unique_lock lock(mu_);
  closed_ = false;
  return {};
}

Result<void> OutboundHandler::Close() {
  // The listener first: dispatches waiting for room in it end at once.
  listener_->Close();
  std::unique_lock lock(mu_);
  closed_ = true;
  return {};
}

boost::asio::awaitable<void> OutboundHandler::Dispatch(common::Context, transport::Link link) {
  int fds[2];
  {
    // Shared: dispatches run side by side, a Close waits until this one is queued or refused.
    std::shared_lock lock(mu_);
    if (closed_) {
      InterruptLink(link);
      co_return;
    }
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
      NewError("failed to make a connection for the control API")
          .Base(common::errors::Error(std::error_code(errno, std::system_category())))
          .AtWarning()
          .WriteToLog();
      InterruptLink(link);
      co_return;
    }
    // The gRPC end must not block: the server's poller reads it from its own threads.
    ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  }
  // Not under the lock: waiting for room suspends this coroutine, and Close must not wait for it.
  auto listener = listener_;
  if (!co_await listener->Add(FdConnection(fds[1]))) {
    ::close(fds[0]);
    InterruptLink(link);
    co_return;
  }
  co_await Splice(fds[0], std::move(link));
}

}  // namespace zerran::app::commander
