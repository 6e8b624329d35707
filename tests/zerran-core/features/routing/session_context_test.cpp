/*
 * Checks the routing view of a request, which answers routing questions from up to three shared
 * records: inbound, outbound and content. The table test hands the records straight to the view,
 * and null stands for an absent one. The second test stores them in a context and gets the view
 * through AsRoutingContext, then changes a record to see the change through the view.
 */
#include "zerran-core/features/routing/session/context.h"

#include <gtest/gtest.h>

#include "zerran-core/common/session/context.h"

namespace zerran::features::routing::session {
namespace {

namespace net = common::net;
using net::IP;

// The defaults are the answers expected when no record is present, so the first row can leave its
// expectation empty.
struct Want {
  bool has_attributes = false;
  std::string inbound_tag;
  net::Network network = net::Network::Unknown;
  std::string protocol;
  bool skip_dns = false;
  std::vector<IP> source_ips;
  net::Port source_port = 0;
  std::string target_domain;
  std::vector<IP> target_ips;
  net::Port target_port = 0;
  std::string user;
};

struct Case {
  const char* name;
  std::shared_ptr<cs::Inbound> inbound;
  std::shared_ptr<cs::Outbound> outbound;
  std::shared_ptr<cs::Content> content;
  Want want;
};

// A null email leaves the inbound without a user, and the view must then report an empty user
// name.
std::shared_ptr<cs::Inbound> MakeInbound(net::Destination source, std::string tag, const char* email) {
  auto in = std::make_shared<cs::Inbound>();
  in->source = std::move(source);
  // No row expects port 1080, so a view that read the gateway in place of the source would fail on
  // the port.
  in->gateway = net::TCPDestination(net::LocalHostIP, 1080);
  in->tag = std::move(tag);
  if (email != nullptr) in->user = std::make_shared<common::protocol::MemoryUser>(common::protocol::MemoryUser{nullptr, email, 0});
  return in;
}

std::shared_ptr<cs::Outbound> MakeOutbound(net::Destination target) {
  auto out = std::make_shared<cs::Outbound>();
  out->target = std::move(target);
  return out;
}

// Without an attribute the content still exists, but the view must report null attributes, not an
// empty map.
std::shared_ptr<cs::Content> MakeContent(std::string protocol, bool skip, bool with_attribute) {
  auto c = std::make_shared<cs::Content>();
  c->protocol = std::move(protocol);
  c->skip_dns_resolve = skip;
  if (with_attribute) c->SetAttribute(":method", "GET");
  return c;
}

TEST(RoutingSessionContext, Table) {
  const IP client{10, 0, 0, 2};
  const IP v6_loopback = net::LocalHostIPv6.IP();
  // An address shows up either as a domain or as an IP list, with the other left empty, and the
  // domain keeps its case. An Unknown network makes a destination invalid, so its port 80 is
  // reported as 0 and its address not at all. A source given as a domain has no IPs but keeps port
  // 9, and a TCP target without an address still reports its network and port 80.
  const Case cases[] = {
      {"no records", nullptr, nullptr, nullptr, {}},
      {"domain target",
       MakeInbound(net::TCPDestination(net::IPAddress(client), 50000), "socks-in", "a@example.com"),
       MakeOutbound(net::TCPDestination(net::DomainAddress("Example.com"), 443)), MakeContent("tls", true, true),
       {true, "socks-in", net::Network::TCP, "tls", true, {client}, 50000, "Example.com", {}, 443, "a@example.com"}},
      {"IPv6 target, no user",
       MakeInbound(net::TCPDestination(net::LocalHostIP, 4000), "http-in", nullptr),
       MakeOutbound(net::UDPDestination(net::LocalHostIPv6, 53)), MakeContent("", false, false),
       {false, "http-in", net::Network::UDP, "", false, {IP{127, 0, 0, 1}}, 4000, "", {v6_loopback}, 53, ""}},
      {"invalid source and target",
       MakeInbound(net::Destination{net::LocalHostIP, 80, net::Network::Unknown}, "t", nullptr),
       MakeOutbound(net::Destination{net::LocalHostIP, 80, net::Network::Unknown}), nullptr,
       {false, "t", net::Network::Unknown, "", false, {}, 0, "", {}, 0, ""}},
      {"domain source", MakeInbound(net::TCPDestination(net::DomainAddress("peer"), 9), "", nullptr), nullptr, nullptr,
       {false, "", net::Network::Unknown, "", false, {}, 9, "", {}, 0, ""}},
      {"valid target without address", nullptr, MakeOutbound(net::Destination{{}, 80, net::Network::TCP}), nullptr,
       {false, "", net::Network::TCP, "", false, {}, 0, "", {}, 80, ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Context view(c.inbound, c.outbound, c.content);
    const Want& w = c.want;
    // The table compares only whether attributes are present; the next test reads one.
    EXPECT_EQ(view.GetAttributes() != nullptr, w.has_attributes);
    EXPECT_EQ(view.GetInboundTag(), w.inbound_tag);
    EXPECT_EQ(view.GetNetwork(), w.network);
    EXPECT_EQ(view.GetProtocol(), w.protocol);
    EXPECT_EQ(view.GetSkipDNSResolve(), w.skip_dns);
    EXPECT_EQ(view.GetSourceIPs(), w.source_ips);
    EXPECT_EQ(view.GetSourcePort(), w.source_port);
    EXPECT_EQ(view.GetTargetDomain(), w.target_domain);
    EXPECT_EQ(view.GetTargetIPs(), w.target_ips);
    EXPECT_EQ(view.GetTargetPort(), w.target_port);
    EXPECT_EQ(view.GetUser(), w.user);
  }
}

TEST(RoutingSessionContext, ReadsTheRecordsOfARequest) {
  common::Context ctx;
  // Kept in a local variable so that the record can be changed after the view has been made.
  auto content = MakeContent("http1", false, false);
  ctx = cs::ContextWithContent(ctx, content);
  ctx = cs::ContextWithOutbound(ctx, MakeOutbound(net::TCPDestination(net::ParseAddress("1.2.3.4"), 80)));

  const std::shared_ptr<routing::Context> view = AsRoutingContext(ctx);
  EXPECT_EQ(view->GetTargetIPs(), std::vector<IP>{IP({1, 2, 3, 4})});
  EXPECT_EQ(view->GetProtocol(), "http1");
  // No inbound was put into the context, so its tag reads as empty and nothing fails.
  EXPECT_EQ(view->GetInboundTag(), "");
  EXPECT_EQ(view->GetAttributes(), nullptr);

  // The view reads the shared records, so later extensions are visible through it.
  content->SetAttribute("forcedOutboundTag", "direct");
  // Must stop here on null, since the next line dereferences the result.
  ASSERT_NE(view->GetAttributes(), nullptr);
  EXPECT_EQ(view->GetAttributes()->at("forcedOutboundTag"), "direct");
}

}  // namespace
}  // namespace zerran::features::routing::session
