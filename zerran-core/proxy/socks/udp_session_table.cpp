/*
 * Keeps one dispatched link per destination for a single UDP client, sending payloads out and
 * passing answers to the callback. Dispatch finds or makes the entry, and a spawned HandleInput
 * reads its link until it ends. Endings go through the entry's timer: expiry, or a timeout set to
 * 0, runs the one action that shuts the link and removes the entry. The mutex guards the map and
 * the closed flag and is not held across a co_await.
 */
#include "zerran-core/proxy/socks/udp_session_table.h"

#include <vector>

#include <boost/asio/this_coro.hpp>

#include "zerran-core/common/buf/errors.h"
#include "zerran-core/common/common.h"
#include "zerran-core/common/session/context.h"
#include "zerran-core/common/signal/done/done.h"
#include "zerran-core/common/signal/timer.h"
#include "zerran-core/common/task/gate.h"
#include "zerran-core/proxy/socks/errors.h"

namespace zerran::proxy::socks {

// Shared by the map, the reading coroutine and a Dispatch in progress. The context stays that of
// the first datagram, so later answers are still written back under that request.
struct UDPSessionTable::Entry {
  common::Context ctx;
  transport::Link link;
  std::shared_ptr<common::signal::done::Instance> done;
  std::shared_ptr<common::signal::ActivityTimer> timer;
};

boost::asio::awaitable<void> UDPSessionTable::Dispatch(common::Context ctx, common::net::Destination dest,
                                                       common::buf::Buffer payload) {
  const auto id = common::session::ExportIDToError(ctx);
  const std::string key = dest.String();
  std::shared_ptr<Entry> entry;
  bool closed = false;
  {
    // The closed flag and the lookup are read under one lock, which is released before the
    // dispatch below can suspend.
    std::lock_guard lock(mu_);
    closed = closed_;
    if (auto it = entries_.find(key); it != entries_.end()) entry = it->second;
  }
  if (closed) co_return;
  if (!entry) {
    NewError("establishing new connection for ", key).WriteToLog(id);
    auto link = co_await dispatcher_->Dispatch(ctx, dest);
    if (!link) {
      NewError("failed to dispatch request to ", key).Base(std::move(link.error())).WriteToLog(id);
      co_return;
    }
    entry = std::make_shared<Entry>();
    entry->ctx = ctx;
    entry->link = *link;
    entry->done = common::signal::done::New();
    // Expiry ends the dispatch both ways and forgets the entry. Only weak references: the entry
    // owns the timer that owns this action.
    auto executor = co_await boost::asio::this_coro::executor;
    entry->timer = common::signal::CancelAfterInactivity(
        executor,
        [weak_self = weak_from_this(), weak_entry = std::weak_ptr<Entry>(entry), done = entry->done,
         link = entry->link, key] {
          (void)done->Close();
          (void)common::Close(*link.writer);
          (void)common::Interrupt(*link.reader);
          // Either lock fails when the table or the entry is already gone, and then there is
          // nothing to remove. The link was captured by value, so it is shut in both cases.
          auto self = weak_self.lock();
          auto expired = weak_entry.lock();
          if (self && expired) self->Remove(key, expired.get());
        },
        kIdleTimeout);
    {
      // Close may have run while the dispatch was suspended. Testing the flag under the same lock
      // as the insertion keeps an entry from landing in a closed table.
      std::lock_guard lock(mu_);
      closed = closed_;
      if (!closed) entries_[key] = entry;
    }
    if (closed) {
      // This entry never reached the map, so Close could not see it and it has to be ended here.
      entry->timer->SetTimeout(std::chrono::seconds(0));
      co_return;
    }
    // The coroutine holds shared pointers to the table and the entry, so both outlive its reads
    // even after the entry leaves the map.
    common::task::Spawn(entry->ctx, executor, HandleInput(shared_from_this(), entry, dest),
                        [link = entry->link] { (void)common::Interrupt(*link.reader); });
  }

  NewError("dispatch request to: ", key).AtDebug().WriteToLog(id);
  common::buf::MultiBuffer mb;
  mb.push_back(std::move(payload));
  if (auto w = co_await entry->link.writer->WriteMultiBuffer(std::move(mb)); !w) {
    NewError("failed to write first UDP payload").Base(std::move(w.error())).WriteToLog(id);
    entry->timer->SetTimeout(std::chrono::seconds(0));
  }
}

boost::asio::awaitable<void> UDPSessionTable::HandleInput(std::shared_ptr<UDPSessionTable> self,
                                                          std::shared_ptr<Entry> entry,
                                                          common::net::Destination dest) {
  const auto id = common::session::ExportIDToError(entry->ctx);
  while (!entry->done->Done()) {
    auto mb = co_await entry->link.reader->ReadMultiBuffer();
    if (!mb) {
      // An entry that expired interrupted its own link; that is no failure.
      if (!entry->done->Done() && !common::buf::IsEOF(mb.error())) {
        NewError("failed to handle UDP input").Base(std::move(mb.error())).WriteToLog(id);
      }
      break;
    }
    // Only answers keep an entry: sending alone does not.
    entry->timer->Update();
    for (auto& b : *mb) {
      if (b.IsEmpty()) continue;
      co_await self->callback_(entry->ctx, dest, std::move(b));
    }
  }
  entry->timer->SetTimeout(std::chrono::seconds(0));
}

void UDPSessionTable::Remove(const std::string& key, const Entry* entry) {
  std::lock_guard lock(mu_);
  // The pointer is compared as well as the key, so the late expiry of an old entry leaves a newer
  // one for the same destination in place.
  if (auto it = entries_.find(key); it != entries_.end() && it->second.get() == entry) entries_.erase(it);
}

void UDPSessionTable::Close() {
  // Entries are collected first and ended after the lock is released: the expiry action calls
  // Remove, which takes the same non-recursive mutex.
  std::vector<std::shared_ptr<Entry>> all;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    for (auto& [key, entry] : entries_) all.push_back(entry);
    entries_.clear();
  }
  for (auto& entry : all) entry->timer->SetTimeout(std::chrono::seconds(0));
}

std::size_t UDPSessionTable::Size() {
  std::lock_guard lock(mu_);
  return entries_.size();
}

}  // namespace zerran::proxy::socks
