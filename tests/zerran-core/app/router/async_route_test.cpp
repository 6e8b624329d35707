// Routing decisions on an engine thread: a name lookup the rules need runs on the resolver threads,
// so a slow name holds up only its own request, and the decisions equal the blocking ones.
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "router_support.h"
#include "zerran-core/app/proxyman/outbound/manager.h"
#include "zerran-core/app/router/router.h"

namespace zerran::app::router {
namespace {

using namespace testing;
namespace asio = boost::asio;

// Answers "slow.test" only once released; every other name at once, from the table.
class GatedDNS final : public FakeDNS {
 public:
  GatedDNS() : released_(release_.get_future().share()) {}
  ~GatedDNS() override { Release(); }

  Result<std::vector<features::dns::IP>> LookupIP(const std::string& domain) override {
    if (domain == "slow.test") released_.wait();
    std::lock_guard lock(mu_);
    return FakeDNS::LookupIP(domain);
  }
  void Release() {
    std::call_once(released_once_, [this] { release_.set_value(); });
  }

 private:
  std::promise<void> release_;
  std::shared_future<void> released_;
  std::once_flag released_once_;
  std::mutex mu_;
};

// The outbound tag of an awaited decision, or "<no clue>".
struct Outcome {
  std::atomic<bool> done = false;
  std::string tag;
};

asio::awaitable<void> DecideInto(Router& router, std::shared_ptr<const features::routing::Context> ctx, Outcome& out) {
  auto route = co_await router.AsyncPickRoute(std::move(ctx));
  out.tag = route ? (*route)->GetOutboundTag() : "<no clue>";
  out.done = true;
}

void Decide(asio::io_context& io, Router& router, const Request& request, Outcome& out) {
  asio::co_spawn(io, DecideInto(router, MakeContext(request), out), asio::detached);
}

// Runs the context until `until` holds, at most a bounded number of short rounds.
template <typename F>
void RunUntil(asio::io_context& io, F until) {
  for (int round = 0; round < 1000 && !until(); ++round) {
    io.restart();
    io.run_for(std::chrono::milliseconds(10));
  }
}

pb::RoutingRule Rule(const std::string& tag, std::optional<std::string> domain, std::optional<std::string> cidr) {
  auto r = ToTag(tag);
  if (domain) *r.add_domain() = Dom(pb::Domain::RootDomain, *domain);
  if (cidr) *r.add_geoip() = Geo("", {*cidr});
  return r;
}

pb::Config Rules(pb::Config::DomainStrategy strategy) {
  pb::Config c;
  c.set_domain_strategy(strategy);
  *c.add_rule() = Rule("direct", "example.com", std::nullopt);
  *c.add_rule() = Rule("direct-ip", std::nullopt, "10.0.0.0/8");
  *c.add_rule() = Rule("other-ip", std::nullopt, "192.0.2.0/24");
  return c;
}

TEST(AsyncRoute, SlowLookupHoldsUpOnlyItsOwnRequest) {
  auto dns = std::make_shared<GatedDNS>();
  dns->answers["slow.test"] = {"192.0.2.7"};
  dns->answers["fast.test"] = {"10.1.2.3"};
  Router router;
  ASSERT_TRUE(router.Init(Rules(pb::Config::IpIfNonMatch), dns, std::make_shared<proxyman::outbound::Manager>()));

  asio::io_context io;  // one engine thread: this one
  Outcome slow, fast, literal, named;
  Decide(io, router, {.target = TCP("slow.test")}, slow);
  Decide(io, router, {.target = TCP("fast.test")}, fast);
  Decide(io, router, {.target = TCP("10.9.9.9")}, literal);
  Decide(io, router, {.target = TCP("www.example.com")}, named);
  RunUntil(io, [&] { return fast.done && literal.done && named.done; });
  EXPECT_TRUE(fast.done && literal.done && named.done);
  EXPECT_FALSE(slow.done);  // its lookup is still waiting for the release
  EXPECT_EQ(fast.tag, "direct-ip");
  EXPECT_EQ(literal.tag, "direct-ip");
  EXPECT_EQ(named.tag, "direct");

  dns->Release();
  RunUntil(io, [&] { return slow.done.load(); });
  ASSERT_TRUE(slow.done);
  EXPECT_EQ(slow.tag, "other-ip");
}

// The awaited decision against the blocking one, for both resolving strategies; a decision asks
// the resolver at most once, and not at all when no IP condition needs the address.
TEST(AsyncRoute, SameDecisionsAsTheBlockingPass) {
  struct Case {
    pb::Config::DomainStrategy strategy;
    std::string host;
    std::string want;
    int lookups;
  };
  const Case cases[] = {
      {pb::Config::IpIfNonMatch, "www.example.com", "direct", 0},
      {pb::Config::IpIfNonMatch, "intranet.test", "direct-ip", 1},
      {pb::Config::IpIfNonMatch, "doc.test", "other-ip", 1},
      {pb::Config::IpIfNonMatch, "unknown.test", "<no clue>", 1},  // a failed lookup matches no IP rule
      {pb::Config::IpIfNonMatch, "192.0.2.1", "other-ip", 0},
      {pb::Config::IpOnDemand, "www.example.com", "direct", 0},
      {pb::Config::IpOnDemand, "doc.test", "other-ip", 1},
      {pb::Config::IpOnDemand, "unknown.test", "<no clue>", 1},
      {pb::Config::AsIs, "intranet.test", "<no clue>", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host + " strategy " + std::to_string(c.strategy));
    for (const bool awaited : {false, true}) {
      auto dns = std::make_shared<FakeDNS>();
      dns->answers["intranet.test"] = {"10.2.3.4"};
      dns->answers["doc.test"] = {"2001:db8::1", "192.0.2.9"};
      Router router;
      ASSERT_TRUE(router.Init(Rules(c.strategy), dns, std::make_shared<proxyman::outbound::Manager>()));
      std::string tag;
      if (awaited) {
        asio::io_context io;
        Outcome out;
        Decide(io, router, {.target = TCP(c.host)}, out);
        RunUntil(io, [&] { return out.done.load(); });
        ASSERT_TRUE(out.done);
        tag = out.tag;
      } else {
        auto route = router.PickRoute(*MakeContext({.target = TCP(c.host)}));
        tag = route ? (*route)->GetOutboundTag() : "<no clue>";
      }
      EXPECT_EQ(tag, c.want) << (awaited ? "awaited" : "blocking");
      EXPECT_EQ(dns->lookups, c.lookups) << (awaited ? "awaited" : "blocking");
    }
  }
}

}  // namespace
}  // namespace zerran::app::router
