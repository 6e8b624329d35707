// The classic name server against a real name server on 127.0.0.1 written here: answers and their
// cache, response codes, no addresses, the deadline, truncation (and the answer over TCP), garbage,
// and the client subnet the queries carry.
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "loopback_name_server.h"
#include "wire_support.h"
#include "zerran-core/app/dns/classic_udp.h"
#include "zerran-core/features/dns/dns.h"

namespace zerran::app::dns {
namespace {

using ::testing::HasSubstr;
using namespace zerran::app::dns::testing;
namespace asio = boost::asio;
using asio::ip::udp;

// Runs one query to its end on a context of the test's own thread.
Result<std::vector<common::net::IP>> Query(ClassicNameServer& server, const std::string& name, Families families,
                                           bool disable_cache = false,
                                           std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
  asio::io_context io;
  std::optional<Result<std::vector<common::net::IP>>> out;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        out = co_await server.QueryIP(name, families, disable_cache, ClassicNameServer::Clock::now() + deadline);
      },
      asio::detached);
  io.run();
  if (!out) return unexpected(Error("test", "the query did not end"));
  return std::move(*out);
}

const common::net::IP kV4{192, 0, 2, 1};
const common::net::IP kV6{0x20, 1, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

TEST(ClassicNameServer, AnswersAreCachedPerFamily) {
  LoopbackNameServer ns;
  ClassicNameServer server(ns.Endpoint(), std::nullopt);
  EXPECT_EQ(server.Name(), "UDP:127.0.0.1:" + std::to_string(ns.Endpoint().port()));

  auto both = Query(server, "www.example.test", {});
  ASSERT_TRUE(both) << both.error().Text();
  EXPECT_EQ(*both, (std::vector<common::net::IP>{kV4, kV6}));
  EXPECT_EQ(server.QueriesSent(), 2u);

  // From the cache: no query, whatever the case of the name.
  auto again = Query(server, "WWW.example.test.", {.ipv4 = true, .ipv6 = false});
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_EQ(*again, std::vector<common::net::IP>{kV4});
  EXPECT_EQ(server.QueriesSent(), 2u);

  // The cache switched off asks again.
  auto fresh = Query(server, "www.example.test", {.ipv4 = false, .ipv6 = true}, true);
  ASSERT_TRUE(fresh) << fresh.error().Text();
  EXPECT_EQ(*fresh, std::vector<common::net::IP>{kV6});
  EXPECT_EQ(server.QueriesSent(), 3u);

  const auto seen = ns.Seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].name, "www.example.test");
  EXPECT_EQ(seen[0].additional, 0);  // no client IP: no OPT record
}

TEST(ClassicNameServer, FailuresEachWithTheirOwnError) {
  LoopbackNameServer ns;
  ClassicNameServer server(ns.Endpoint(), std::nullopt);
  const Families v4_only{.ipv4 = true, .ipv6 = false};

  auto nx = Query(server, "nxdomain.test", v4_only);
  ASSERT_FALSE(nx);
  EXPECT_EQ(features::dns::RCodeFromError(nx.error()), 3);
  EXPECT_THAT(nx.error().Text(), HasSubstr("rcode: 3"));
  auto nx_cached = Query(server, "nxdomain.test", v4_only);  // the failure is cached too
  ASSERT_FALSE(nx_cached);
  EXPECT_EQ(features::dns::RCodeFromError(nx_cached.error()), 3);

  auto empty = Query(server, "nodata.test", v4_only);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Text(), "empty response");
  EXPECT_EQ(features::dns::RCodeFromError(empty.error()), 0);
  EXPECT_EQ(server.QueriesSent(), 2u);

  auto silent = Query(server, "silent.test", v4_only, false, std::chrono::milliseconds(200));
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error().Code(), std::errc::timed_out) << silent.error().Text();

  // Truncated over UDP and refused over TCP: the error says both.
  auto cut = Query(server, "truncatednotcp.test", v4_only);
  ASSERT_FALSE(cut);
  EXPECT_THAT(cut.error().Text(), HasSubstr("truncated answer for truncatednotcp.test from " + server.Name() +
                                            " and no answer over TCP > app/dns: no answer over TCP"));

  auto junk = Query(server, "garbage.test", v4_only);
  ASSERT_FALSE(junk);
  EXPECT_THAT(junk.error().Text(), HasSubstr("malformed DNS response"));
}

TEST(ClassicNameServer, TruncatedAnswersAreAskedForAgainOverTCP) {
  LoopbackNameServer ns;
  ClassicNameServer server(ns.Endpoint(), common::net::IP{203, 0, 113, 77});
  auto whole = Query(server, "truncated.test", {});
  ASSERT_TRUE(whole) << whole.error().Text();
  // The addresses only the whole answer holds, and the IPv6 one, which came truncated as well.
  EXPECT_EQ(*whole, (std::vector<common::net::IP>{kV4, common::net::IP{192, 0, 2, 2}, kV6}));
  const auto seen = ns.Seen();
  ASSERT_EQ(seen.size(), 4u);
  int over_tcp = 0;
  for (const auto& q : seen) {
    EXPECT_EQ(q.name, "truncated.test");
    // The same question again, client subnet included.
    EXPECT_EQ(q.additional, 1);
    over_tcp += q.over_tcp ? 1 : 0;
  }
  EXPECT_EQ(over_tcp, 2);
  // The whole answer is what the cache keeps.
  auto cached = Query(server, "truncated.test", {.ipv4 = true, .ipv6 = false});
  ASSERT_TRUE(cached) << cached.error().Text();
  EXPECT_EQ(cached->size(), 2u);
  EXPECT_EQ(ns.Seen().size(), 4u);
}

TEST(ClassicNameServer, QueriesCarryTheClientSubnet) {
  LoopbackNameServer ns;
  ClassicNameServer server(ns.Endpoint(), common::net::IP{203, 0, 113, 77});
  auto got = Query(server, "subnet.test", {.ipv4 = true, .ipv6 = false});
  ASSERT_TRUE(got) << got.error().Text();
  const auto seen = ns.Seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].additional, 1);
  // The OPT record ends with the client subnet option: code 8, length 7, family 1, /24, 203.0.113.
  const Bytes option{0, 8, 0, 7, 0, 1, 24, 0, 203, 0, 113};
  ASSERT_GE(seen[0].tail.size(), option.size());
  EXPECT_EQ(Bytes(seen[0].tail.end() - static_cast<long>(option.size()), seen[0].tail.end()), option);
}

}  // namespace
}  // namespace zerran::app::dns
