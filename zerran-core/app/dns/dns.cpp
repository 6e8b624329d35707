/*
 * Answers blocking lookups, first from the configured hosts, then from name servers asked one
 * after another until one gives a deciding answer. DNS::New turns the configuration into a list of
 * clients and one shared domain matcher, whose ids lead through matcher_infos_ back to the client
 * and rule behind a pattern. For each name, ChooseClients sets the order of servers, QueryClient
 * filters addresses by the expected ranges, and Lookup decides whether an error ends the search or
 * moves it on. Clients and matcher stay unchanged after New, while the family and fake switches
 * can change at any time and are atomics.
 */
#include "zerran-core/app/dns/dns.h"

#include <algorithm>

#include "zerran-core/app/dns/dispatched_exchange.h"
#include "zerran-core/app/dns/errors.h"
#include "zerran-core/core/instance.h"
#include "zerran-core/common/registry/registry.h"
#include "zerran-core/common/uuid/uuid.h"

namespace zerran::app::dns {
namespace {

namespace pb = ::zerran::core::app::dns;
namespace strmatcher = common::strmatcher;
using common::net::IP;

// The constant exists for its initialiser, which registers the factory for this config type during
// static initialisation.
const bool dns_registered = common::RegisterConfig<pb::Config>(
    [](const common::Context& ctx, const pb::Config& c) { return DNS::New(ctx, c); });

// Names a system resolver server takes first: they only mean something locally.
const std::pair<pb::DomainMatchingType, const char*> kLocalPatterns[] = {
    {pb::Regex, "^[^.]+$"},       {pb::Subdomain, "local"},   {pb::Subdomain, "localdomain"},
    {pb::Subdomain, "localhost"}, {pb::Subdomain, "lan"},     {pb::Subdomain, "home.arpa"},
    {pb::Subdomain, "example"},   {pb::Subdomain, "invalid"}, {pb::Subdomain, "test"},
};

std::string Join(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& i : items) out += (out.empty() ? "" : ", ") + i;
  return out;
}

// Whatever is not 4 bytes long is taken as IPv6, so the input must then hold 16 bytes: std::copy
// does not check the size of the target.
features::dns::IP ToAsio(const IP& ip) {
  if (ip.size() == 4) return boost::asio::ip::address_v4({ip[0], ip[1], ip[2], ip[3]});
  boost::asio::ip::address_v6::bytes_type b;
  std::copy(ip.begin(), ip.end(), b.begin());
  return boost::asio::ip::address_v6(b);
}

// Errors arrive wrapped in context, so the code is read from the cause. The message compared here
// must stay the same as the one QueryClient returns, or a mismatch would end the search instead of
// trying the next server.
bool IsDeadlineOrMismatch(const Error& err) {
  const auto code = common::errors::Cause(err).Code();
  return code == std::errc::timed_out || code == std::errc::operation_canceled ||
         err.Message() == "expectIPs not match";
}

// A coroutine of its own, because the lambda below is a plain function and needs an awaitable to
// return its error through.
boost::asio::awaitable<Result<std::unique_ptr<DatagramExchange>>> EngineGone() {
  co_return unexpected(NewError("the engine is gone"));
}

// Inside an engine with a dispatcher, queries are routed from an inbound tagged `tag`, so routing
// rules decide which outbound carries them; without one (the application alone) they go straight
// to the server.
OpenExchange RoutedWhenInEngine(const common::Context& ctx, const std::string& tag) {
  core::Instance* instance = core::FromContext(ctx);
  // An empty function tells ClassicNameServer to use its own sockets.
  if (instance == nullptr) return {};
  // The engine is held weakly and checked again at each query. The lambda is not a coroutine: tag
  // and context are copied into the parameters of the one it calls, so that coroutine does not
  // depend on the captures.
  return [engine = instance->weak_from_this(), ctx, tag](boost::asio::ip::udp::endpoint server)
             -> boost::asio::awaitable<Result<std::unique_ptr<DatagramExchange>>> {
    auto running = engine.lock();
    if (!running) return EngineGone();
    // Looked up at query time, so the dispatcher need not exist yet when the resolver is built.
    auto dispatcher = running->GetFeature<features::routing::Dispatcher>();
    if (!dispatcher) return OpenSocketExchange(std::move(server));
    return OpenDispatchedExchange(std::move(dispatcher), ctx, tag, std::move(server));
  };
}

}  // namespace

Result<std::shared_ptr<DNS>> DNS::New(const common::Context& ctx, const pb::Config& config) {
  auto d = std::make_shared<DNS>();
  const std::string& default_ip = config.client_ip();
  // An empty client IP is allowed and means none is set.
  if (!default_ip.empty() && default_ip.size() != 4 && default_ip.size() != 16) {
    return unexpected(NewError("unexpected client IP length ", default_ip.size()));
  }
  // Other strategies leave both families on.
  switch (config.query_strategy()) {
    case pb::USE_IP4: d->ipv6_enable_ = false; break;
    case pb::USE_IP6: d->ipv4_enable_ = false; break;
    default: break;
  }
  // A generated tag is unique, so IsOwnLink does not take another inbound's traffic for the
  // resolver's.
  d->tag_ = config.tag().empty() ? "zerran.system." + common::uuid::New().String() : config.tag();
  // Must follow the tag's assignment, because the function keeps a copy of it.
  const OpenExchange open = RoutedWhenInEngine(ctx, d->tag_);
  d->disable_cache_ = config.disable_cache();
  d->disable_fallback_ = config.disable_fallback();
  d->disable_fallback_if_match_ = config.disable_fallback_if_match();

  auto hosts = StaticHosts::New(config);
  if (!hosts) return unexpected(NewError("failed to create hosts").Base(std::move(hosts.error())));
  d->hosts_ = std::move(*hosts);

  std::vector<pb::NameServer> servers;
  if (!config.name_servers().empty()) {
    NewError("simple DNS server is deprecated, use name_server instead").AtWarning().WriteToLog();
  }
  // Servers in the older form come ahead of those in name_server, and this order is also the
  // fallback order.
  for (const auto& endpoint : config.name_servers()) {
    pb::NameServer ns;
    *ns.mutable_address() = endpoint;
    servers.push_back(std::move(ns));
  }
  servers.insert(servers.end(), config.name_server().begin(), config.name_server().end());
  if (servers.empty()) {
    // No server configured: the system resolver answers everything.
    pb::NameServer local;
    local.mutable_address()->set_network(core::common::net::UDP);
    local.mutable_address()->mutable_address()->set_domain("localhost");
    servers.push_back(std::move(local));
  }

  for (auto& ns : servers) {
    const std::string& own_ip = ns.client_ip();
    // The server's own client IP counts only at 4 or 16 bytes; otherwise the default applies,
    // which may be empty.
    const std::string& ip_bytes = own_ip.size() == 4 || own_ip.size() == 16 ? own_ip : default_ip;
    std::optional<IP> client_ip;
    if (!ip_bytes.empty()) client_ip = IP(ip_bytes.begin(), ip_bytes.end());
    auto server = NewNameServer(ns.address(), client_ip, open);
    if (!server) return unexpected(NewError("failed to create client").Base(std::move(server.error())));
    if ((*server)->IsLocal()) {
      for (const auto& [type, pattern] : kLocalPatterns) {
        auto* p = ns.add_prioritized_domain();
        p->set_type(type);
        p->set_domain(pattern);
      }
      // The local patterns were appended after the server's own domains, so their rule goes last
      // too. Its size must equal the number of patterns, 9, for the counting below to stay in
      // step.
      auto* rule = ns.add_original_rules();
      rule->set_rule("geosite:private");
      rule->set_size(std::size(kLocalPatterns));
    }
    Client client;
    client.skip_fallback = ns.skip_fallback();
    // Read before the client is added, so it is the position this client will get.
    const auto client_index = static_cast<std::uint16_t>(d->clients_.size());
    // Each prioritized domain belongs to the original rule that gave it.
    std::size_t rule_index = 0;
    std::uint32_t left_in_rule = ns.original_rules_size() > 0 ? ns.original_rules(0).size() : 0;
    for (const auto& r : ns.original_rules()) client.domains.push_back(r.rule());
    for (const auto& p : ns.prioritized_domain()) {
      // Moves on to the next rule that still has domains, skipping empty ones. Rule sizes 2, 0 and
      // 1 give the first two domains to rule 0 and the third to rule 2. Domains beyond the total
      // stay with the last rule.
      while (left_in_rule == 0 && rule_index + 1 < static_cast<std::size_t>(ns.original_rules_size())) {
        left_in_rule = ns.original_rules(static_cast<int>(++rule_index)).size();
      }
      if (left_in_rule > 0) --left_in_rule;
      auto type = MatcherType(p.type());
      if (!type) return unexpected(NewError("failed to create client").Base(std::move(type.error())));
      auto matcher = strmatcher::New(*type, p.domain());
      if (!matcher) return unexpected(NewError("failed to create str matcher").Base(std::move(matcher.error())));
      const auto id = d->domain_matcher_.Add(std::move(*matcher));
      // Matcher ids count from 1, so id 1 is kept at index 0.
      if (d->matcher_infos_.size() < id) d->matcher_infos_.resize(id);
      d->matcher_infos_[id - 1] = {client_index, static_cast<std::uint16_t>(rule_index)};
    }
    for (const auto& geo : ns.geoip()) {
      auto m = router::GeoIPMatcher::New(geo);
      if (!m) return unexpected(NewError("failed to create ip matcher").Base(std::move(m.error())));
      client.expected_ips.push_back(std::move(*m));
    }
    if (client_ip) {
      NewError("DNS: client ", (*server)->Name(), " uses clientIP ",
               common::net::IPAddress(std::span<const std::uint8_t>(*client_ip)).String())
          .AtInfo()
          .WriteToLog();
    }
    // Moved last, since the name and IsLocal are read through `server` above.
    client.server = std::move(*server);
    d->clients_.push_back(std::move(client));
  }
  return d;
}

features::dns::IPOption DNS::GetIPOption() const {
  return {.IPv4Enable = ipv4_enable_, .IPv6Enable = ipv6_enable_, .FakeEnable = fake_enable_};
}
// A lookup already running keeps the families it was called with.
void DNS::SetQueryOption(bool ipv4_enable, bool ipv6_enable) {
  ipv4_enable_ = ipv4_enable;
  ipv6_enable_ = ipv6_enable;
}
void DNS::SetFakeDNSOption(bool fake_enable) { fake_enable_ = fake_enable; }

Result<std::vector<features::dns::IP>> DNS::LookupIP(const std::string& domain) {
  return Lookup(domain, ipv4_enable_, ipv6_enable_);
}
Result<std::vector<features::dns::IP>> DNS::LookupIPv4(const std::string& domain) {
  // Checked ahead of the hosts, so with the family off even a configured host gives the empty
  // response.
  if (!ipv4_enable_) return unexpected(features::dns::ErrEmptyResponse());
  return Lookup(domain, true, false);
}
Result<std::vector<features::dns::IP>> DNS::LookupIPv6(const std::string& domain) {
  if (!ipv6_enable_) return unexpected(features::dns::ErrEmptyResponse());
  return Lookup(domain, false, true);
}

// Returns pointers into clients_, which stay valid because the list does not change after New.
// Matching clients come first, in the order the matcher reports them, then the fallbacks in
// configured order. With clients 0, 1 and 2, a match on 2 and skip_fallback on 1, the order is 2,
// 0.
std::vector<const DNS::Client*> DNS::ChooseClients(const std::string& domain) const {
  std::vector<const Client*> chosen;
  std::vector<bool> taken(clients_.size(), false);
  std::vector<std::string> matched_rules;
  for (const auto id : domain_matcher_.Match(domain)) {
    const MatcherInfo& info = matcher_infos_[id - 1];
    const Client& c = clients_[info.client_index];
    // A server with domains but no original rules has an empty list here, so there is no rule text
    // to log.
    if (info.domain_rule_index < c.domains.size()) {
      matched_rules.push_back(c.domains[info.domain_rule_index] + "(DNS idx:" + std::to_string(info.client_index) + ")");
    }
    // A client matched by several patterns is asked once, though each matching rule is logged.
    if (taken[info.client_index]) continue;
    taken[info.client_index] = true;
    chosen.push_back(&c);
  }
  if (!matched_rules.empty()) {
    NewError("domain ", domain, " matches following rules: ", Join(matched_rules)).AtDebug().WriteToLog();
  }
  const bool matched = !chosen.empty();
  if (!disable_fallback_ && !(disable_fallback_if_match_ && matched)) {
    for (std::size_t i = 0; i < clients_.size(); ++i) {
      if (!taken[i] && !clients_[i].skip_fallback) chosen.push_back(&clients_[i]);
    }
  }
  std::vector<std::string> names;
  for (const auto* c : chosen) names.push_back(c->server->Name());
  // Nothing matched and no fallback was allowed: the first client is used even if it is marked
  // skip_fallback, so a name is never left without a server while one is configured.
  if (chosen.empty() && !clients_.empty()) {
    chosen.push_back(&clients_.front());
    NewError("domain ", domain, " will use the first DNS: ", clients_.front().server->Name()).AtDebug().WriteToLog();
  } else {
    NewError("domain ", domain, " will use DNS in order: ", Join(names)).AtDebug().WriteToLog();
  }
  return chosen;
}

Result<std::vector<IP>> DNS::QueryClient(const Client& client, const std::string& domain, Families families) {
  // Each server gets a fresh deadline, so three servers that stay silent can hold the caller for
  // about 12 seconds.
  auto ips = client.server->QueryIP(domain, families, disable_cache_, ClassicNameServer::Clock::now() + kQueryDeadline);
  if (!ips || client.expected_ips.empty()) return ips;
  std::vector<IP> accepted;
  for (auto& ip : *ips) {
    // One matching range is enough for an address to be accepted.
    const bool ok = std::ranges::any_of(client.expected_ips, [&ip](const auto& m) { return m->Match(ip); });
    if (ok) accepted.push_back(std::move(ip));
  }
  if (accepted.empty()) return unexpected(NewError("expectIPs not match"));
  NewError("domain ", domain, " expectIPs matched at server ", client.server->Name()).AtDebug().WriteToLog();
  return accepted;
}

Result<std::vector<features::dns::IP>> DNS::Lookup(const std::string& original, bool ipv4, bool ipv6) {
  std::string domain = original;
  if (domain.empty()) return unexpected(NewError("empty domain name"));
  // The hosts and the domain patterns are matched against the name without its closing dot.
  if (domain.back() == '.') domain.pop_back();

  const features::dns::IPOption option{.IPv4Enable = ipv4, .IPv6Enable = ipv6, .FakeEnable = fake_enable_};
  // No value means the hosts do not know the name and the servers are asked. An empty list means
  // the name is known but has no usable address, and the lookup ends there.
  if (auto mapped = hosts_.Lookup(domain, option)) {
    if (mapped->empty()) return unexpected(features::dns::ErrEmptyResponse());
    if (mapped->size() == 1 && mapped->front().Family().IsDomain()) {
      NewError("domain replaced: ", domain, " -> ", mapped->front().Domain()).AtDebug().WriteToLog();
      // The new name goes straight to the servers and is not looked up in the hosts again here.
      domain = mapped->front().Domain();
    } else {
      std::vector<features::dns::IP> out;
      std::vector<std::string> texts;
      for (const auto& a : *mapped) {
        // Domains in a longer list are left out, since only addresses can be returned.
        if (a.Family().IsDomain()) continue;
        out.push_back(ToAsio(a.IP()));
        texts.push_back(a.String());
      }
      NewError("returning ", out.size(), " IP(s) for domain ", domain, " -> ", Join(texts)).AtDebug().WriteToLog();
      return out;
    }
  }

  std::vector<std::optional<Error>> errors;
  for (const Client* client : ChooseClients(domain)) {
    auto ips = QueryClient(*client, domain, {.ipv4 = ipv4, .ipv6 = ipv6});
    if (ips && !ips->empty()) {
      std::vector<features::dns::IP> out;
      for (const auto& ip : *ips) out.push_back(ToAsio(ip));
      return out;
    }
    if (!ips) {
      NewError("failed to lookup ip for domain ", domain, " at server ", client->server->Name())
          .Base(ips.error())
          .AtWarning()
          .WriteToLog();
      // Only a server that did not answer in time, or whose answer was not expected, gives way to
      // the next one; any other answer is the answer.
      if (!IsDeadlineOrMismatch(ips.error())) return unexpected(std::move(ips.error()));
      errors.emplace_back(std::move(ips.error()));
      continue;
    }
    // The server succeeded but gave no addresses. That counts as its answer, so the next server is
    // not tried.
    return unexpected(features::dns::ErrEmptyResponse());
  }
  // Reached when each chosen server timed out or gave only unexpected addresses, or when there was
  // none to ask. The collected errors become the cause of the one returned.
  auto combined = common::errors::Combine(std::move(errors));
  auto err = NewError("returning nil for domain ", domain);
  if (combined) err.Base(std::move(*combined));
  return unexpected(std::move(err));
}

}  // namespace zerran::app::dns
