/*
 * Moves buffers from any number of writers to one reader through data_, guarded by mu_. Each read
 * or write is a loop: check the state under the lock, act or wait, then check again, since a
 * wake-up alone promises nothing. Writers over the limit wait on write_signal_, a reader with no
 * data on read_signal_, and both on done_, which Close and Interrupt fire after changing state_.
 */
#include "zerran-core/transport/pipe/impl.h"

#include <system_error>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "zerran-core/common/buf/errors.h"
#include "zerran-core/common/signal/deadline.h"

namespace zerran::transport::pipe {
namespace {

using common::errors::Errc;
using common::errors::Sentinel;

Error Cancelled() { return Error(std::make_error_code(std::errc::operation_canceled)); }

}  // namespace

// Needs mu_ held. A closed pipe with data left still reads; end-of-stream comes only to the read
// that finds it empty.
std::optional<Error> Pipe::ReadState() const {
  switch (state_) {
    case State::open: return std::nullopt;
    case State::closed: return data_.empty() ? std::optional(Sentinel(Errc::eof)) : std::nullopt;
    case State::errored: return Sentinel(Errc::closed_pipe);
  }
  return std::nullopt;
}

// Needs mu_ held. With limit 10 and 10 bytes waiting, 10 > 10 is false, so an 8-byte write goes in
// and leaves 18; the next write finds the pipe full until a read empties it.
std::optional<Error> Pipe::WriteState() const {
  if (state_ != State::open) return Sentinel(Errc::closed_pipe);
  // Checked before appending, so waiting data may pass the limit by one write.
  if (option_.limit >= 0 && size_ > option_.limit) return Sentinel(Errc::buffer_full);
  return std::nullopt;
}

buf::Task<Result<void>> Pipe::WriteMultiBuffer(buf::MultiBuffer mb) {
  if (buf::IsEmpty(mb)) co_return Result<void>{};
  const auto self = shared_from_this();
  const std::int64_t bytes = buf::Len(mb);
  for (;;) {
    bool merged = false;
    bool wake_reader = false;
    std::optional<Error> err;
    {
      // Released before the co_awaits below: the coroutine may resume on another thread, which
      // must not unlock this mutex.
      std::lock_guard lock(mu_);
      err = WriteState();
      if (!err) {
        merged = !data_.empty();
        buf::MergeMulti(data_, mb);
        size_ += bytes;
        wake_reader = std::exchange(reader_waiting_, false);
      }
    }
    if (!err) {
      if (wake_reader) read_signal_.Signal();
      const auto reader = reader_thread_.load(std::memory_order_relaxed);
      if (merged && (reader == std::thread::id() || reader == std::this_thread::get_id())) {
        // The reader is behind on this thread: give it a chance to run before writing more.
        co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
      }
      co_return Result<void>{};
    }
    if (err->Code() != Errc::buffer_full) {
      buf::ReleaseMulti(mb);
      read_signal_.Signal();
      co_return unexpected(std::move(*err));
    }
    if (option_.discard_overflow) {
      buf::ReleaseMulti(mb);
      co_return Result<void>{};
    }
    // Index 0 is write_signal_, 1 is done_. After 0 the loop checks again, as another writer may
    // have filled the pipe first.
    const std::size_t woken = co_await common::signal::WaitAny(write_signal_, done_);
    if (woken == common::signal::kCancelled) co_return unexpected(Cancelled());
    if (woken == 1) co_return unexpected(Sentinel(Errc::closed_pipe));
  }
}

buf::Task<Result<buf::MultiBuffer>> Pipe::ReadMultiBuffer(std::optional<std::chrono::steady_clock::duration> timeout) {
  const auto self = shared_from_this();
  if (const auto here = std::this_thread::get_id(); reader_thread_.load(std::memory_order_relaxed) != here) {
    reader_thread_.store(here, std::memory_order_relaxed);
  }
  // Started on the first wait only: most reads find data waiting.
  std::optional<common::signal::Deadline> deadline;
  for (;;) {
    buf::MultiBuffer data;
    std::optional<Error> err;
    {
      std::lock_guard lock(mu_);
      err = ReadState();
      if (!err) {
        data.swap(data_);
        size_ = 0;
      }
      // Writers wake the reader only while it waits; a flag left set would only cost a spurious
      // wake-up, which the loop absorbs.
      reader_waiting_ = !err && data.empty();
    }
    if (err || !data.empty()) {
      write_signal_.Signal();
      if (err) co_return unexpected(std::move(*err));
      co_return data;
    }
    std::size_t woken;
    if (timeout) {
      // Kept across passes, so a stale wake-up does not restart the timeout.
      if (!deadline) {
        // Named before use: a co_await inside the call's arguments is what our compiler mishandles.
        const auto executor = co_await boost::asio::this_coro::executor;
        deadline.emplace(executor, *timeout);
      }
      woken = co_await common::signal::WaitAny(read_signal_, done_, *deadline);
    } else {
      woken = co_await common::signal::WaitAny(read_signal_, done_);
    }
    if (woken == common::signal::kCancelled) co_return unexpected(Cancelled());
    // Index 2 exists only with a deadline; 0 and 1 loop back, where ReadState picks data,
    // end-of-stream or the closed-pipe error.
    if (woken == 2) co_return unexpected(buf::ErrReadTimeout());
  }
}

void Pipe::Close() {
  {
    std::lock_guard lock(mu_);
    if (state_ != State::open) return;
    state_ = State::closed;
  }
  (void)done_.Close();
}

void Pipe::Interrupt() {
  // Declared outside the locked block, so the dropped buffers are destroyed after mu_ is free.
  buf::MultiBuffer dropped;
  {
    std::lock_guard lock(mu_);
    if (state_ != State::open) return;
    state_ = State::errored;
    dropped.swap(data_);
    size_ = 0;
  }
  (void)done_.Close();
}

}  // namespace zerran::transport::pipe
