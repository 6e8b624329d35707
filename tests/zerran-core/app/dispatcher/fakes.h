/*
 * Puts in-memory ends around a real dispatcher. The router's tag, or its refusal to decide, leads
 * the dispatcher to a handler held by the outbound manager, and that handler's coroutine trades
 * its greeting for the request. What each fake saw is kept in public fields that tests read after
 * the run and may change before the next. Apart from the call counts, which add up until a test
 * clears them, a later request overwrites the records of an earlier one.
 */
#pragma once
// Small stand-ins for the features around the dispatcher: outbound handlers that record what they
// were given, an outbound manager, a router and a policy manager with switchable user counters.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "zerran-core/common/buf/multi_buffer.h"
#include "zerran-core/common/session/context.h"
#include "zerran-core/features/outbound/outbound.h"
#include "zerran-core/features/policy/policy.h"
#include "zerran-core/features/routing/context.h"
#include "zerran-core/features/routing/router.h"
#include "zerran-core/transport/link.h"

namespace zerran::app::dispatcher::testing {

namespace buf = common::buf;
namespace session = common::session;

// The length comes from the view and not from a terminator, so text with zero bytes inside is
// passed on whole.
inline buf::MultiBuffer FromString(std::string_view text) {
  buf::MultiBuffer mb;
  buf::MergeBytes(mb, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  return mb;
}

// Everything until the reader fails (end of stream or interrupted).
inline boost::asio::awaitable<std::string> ReadAll(buf::Reader& reader) {
  std::string out;
  // The bound stops a reader that keeps returning data or empty buffers without ever failing; what
  // was read so far is returned. It does not help against a single read that never completes.
  for (int i = 0; i < 10000; ++i) {
    auto mb = co_await reader.ReadMultiBuffer();
    if (!mb) break;
    out += buf::String(*mb);
  }
  co_return out;
}

// With as_tuple the timer's error code comes back as a value, so a cancelled wait simply ends
// early instead of throwing.
inline boost::asio::awaitable<void> Sleep(std::chrono::milliseconds d) {
  boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, d);
  co_await t.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
}

// Writes its greeting, then reads the request to its end and closes its side.
class FakeHandler final : public features::outbound::Handler {
 public:
  explicit FakeHandler(std::string tag, std::string greeting = "")
      : tag_(std::move(tag)), greeting_(std::move(greeting)) {}
  Result<void> Start() override { return {}; }
  Result<void> Close() override { return {}; }
  std::string Tag() const override { return tag_; }

  // Everything taken from the context is recorded before the first suspension, so it can be
  // checked even if the request never ends. The greeting goes out before any read, which lets a
  // client that waits for the server go on.
  boost::asio::awaitable<void> Dispatch(common::Context ctx, transport::Link link) override {
    ++calls;
    // Read without a check: the context passed in must carry an outbound.
    target = session::OutboundFromContext(ctx)->target;
    // A context without content leaves the protocol of the previous request in place.
    if (auto content = session::ContentFromContext(ctx)) protocol = content->protocol;
    forced_tag = session::GetForcedOutboundTagFromContext(ctx);
    // Held beyond the call so that a test can look at the reader's actual type once the request is
    // over.
    reader = link.reader;
    if (!greeting_.empty()) (void)co_await link.writer->WriteMultiBuffer(FromString(greeting_));
    // Assigned only when the request has ended; until then the old text stays.
    received = co_await ReadAll(*link.reader);
    (void)common::Close(*link.writer);
  }

  int calls = 0;
  common::net::Destination target;
  std::string protocol;
  // Differs from the empty string, so "no dispatch yet" can be told from "dispatched without a
  // forced tag".
  std::string forced_tag = "<unset>";
  std::string received;
  std::shared_ptr<buf::Reader> reader;

 private:
  std::string tag_;
  std::string greeting_;
};

// The first handler added becomes the default and stays so, even when another handler takes over
// its tag or its tag is removed.
class FakeOutboundManager final : public features::PassiveFeature<features::outbound::Manager> {
 public:
  std::shared_ptr<features::outbound::Handler> GetHandler(const std::string& tag) override {
    auto it = handlers.find(tag);
    return it == handlers.end() ? nullptr : it->second;
  }
  std::shared_ptr<features::outbound::Handler> GetDefaultHandler() override { return default_handler; }
  Result<void> AddHandler(const common::Context&, std::shared_ptr<features::outbound::Handler> h) override {
    if (!default_handler) default_handler = h;
    // std::move is only a cast here, so Tag is still read from a live pointer; h is emptied by the
    // assignment itself. A second handler with the same tag replaces the first in the map.
    handlers[h->Tag()] = std::move(h);
    return {};
  }
  Result<void> RemoveHandler(const common::Context&, const std::string& tag) override {
    // An unknown tag erases nothing and still counts as success.
    handlers.erase(tag);
    return {};
  }

  std::map<std::string, std::shared_ptr<features::outbound::Handler>> handlers;
  std::shared_ptr<features::outbound::Handler> default_handler;
};

class FixedRoute final : public features::routing::Route {
 public:
  explicit FixedRoute(std::string tag) : tag_(std::move(tag)) {}
  std::string GetOutboundTag() const override { return tag_; }
  std::vector<std::string> GetOutboundGroupTags() const override { return {}; }

 private:
  std::string tag_;
};

// Routes everything to one tag (no tag: cannot decide) and records what it was shown.
class FakeRouter final : public features::PassiveFeature<features::routing::Router> {
 public:
  explicit FakeRouter(std::string tag = "") : tag(std::move(tag)) {}
  // The request is recorded before the tag is looked at, so tests can see what the dispatcher
  // asked even when the router declines.
  Result<std::shared_ptr<features::routing::Route>> PickRoute(const features::routing::Context& ctx) override {
    ++calls;
    domain = ctx.GetTargetDomain();
    port = ctx.GetTargetPort();
    protocol = ctx.GetProtocol();
    if (tag.empty()) return unexpected(features::routing::ErrNoClue());
    return std::make_shared<FixedRoute>(tag);
  }

  // Read anew for each pick, so a test can change the route between requests without a new router.
  std::string tag;
  int calls = 0;
  std::string domain;
  common::net::Port port = 0;
  std::string protocol;
};

class FakePolicy final : public features::PassiveFeature<features::policy::Manager> {
 public:
  features::policy::Session ForLevel(std::uint32_t level) const override {
    auto s = features::policy::SessionDefault();
    // Only level 0 gets the switchable counters; other levels keep the session defaults.
    if (level == 0) s.Stats = stats;
    return s;
  }
  features::policy::System ForSystem() const override { return {}; }

  features::policy::UserStats stats;
};

}  // namespace zerran::app::dispatcher::testing
