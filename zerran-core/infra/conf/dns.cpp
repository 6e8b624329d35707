/*
 * Builds the DNS app message from the raw "dns" section. The JSON is decoded into a private
 * record, which then yields the general settings, the name servers and the static hosts in turn.
 * One geodata loading environment, carried in a context, serves both the servers and the hosts.
 * The first step to fail ends the build and no partial message is returned.
 */
#include "zerran-core/infra/conf/dns.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "zerran-core/app/dns/config.pb.h"
#include "zerran-core/infra/conf/cfgcommon/shapes.h"
#include "zerran-core/infra/conf/dns_common.h"
#include "zerran-core/infra/conf/dns_hosts.h"
#include "zerran-core/infra/conf/dns_server.h"
#include "zerran-core/infra/conf/geodata/environment.h"
#include "zerran-core/infra/conf/text.h"

namespace zerran::infra::conf {
namespace {

namespace dns = ::zerran::core::app::dns;

struct DNSConfig {
  std::vector<NameServerConfig> servers;
  std::map<std::string, HostAddress> hosts;  // ordered by key bytes, the order mappings are made in
  std::optional<cfgcommon::Address> client_ip;
  std::string tag;
  std::string query_strategy;
  bool disable_cache = false;
  bool disable_fallback = false;
  bool disable_fallback_if_match = false;
};

Result<void> Decode(const Json& j, DNSConfig& out) {
  return DecodeObject(j, "DNSConfig",
                      {Bind("servers", out.servers), Bind("hosts", out.hosts), Bind("clientIp", out.client_ip),
                       Bind("tag", out.tag), Bind("queryStrategy", out.query_strategy),
                       Bind("disableCache", out.disable_cache), Bind("disableFallback", out.disable_fallback),
                       Bind("disableFallbackIfMatch", out.disable_fallback_if_match)});
}

// Every spelling people use for "one family only", without its final digit; the digit picks it.
constexpr std::array<std::string_view, 8> kSingleFamilyWords{
    "useip", "useipv", "use_ip", "use_ipv", "use_ip_v", "use-ip", "use-ipv", "use-ip-v",
};

// Splits the lowercased word into a stem and a final digit. "UseIPv4" gives "useipv" and '4', the
// stem is in the table, and the result is USE_IP4. Empty text, another last character or an
// unknown stem gives USE_IP, so a misspelled strategy is not reported as an error.
dns::QueryStrategy QueryStrategyOf(std::string_view text) {
  const std::string word = Lower(text);
  if (word.empty()) return dns::USE_IP;
  const char digit = word.back();
  if (digit != '4' && digit != '6') return dns::USE_IP;
  const std::string_view stem = std::string_view(word).substr(0, word.size() - 1);
  if (std::find(kSingleFamilyWords.begin(), kSingleFamilyWords.end(), stem) == kSingleFamilyWords.end()) return dns::USE_IP;
  return digit == '4' ? dns::USE_IP4 : dns::USE_IP6;
}

Result<MessagePtr> Build(const DNSConfig& c) {
  auto env = geodata::NewLoadingEnvironment();
  if (!env) return unexpected(std::move(env.error()));
  // Must be set up before the servers and hosts are built, since both take this context. The
  // environment is moved in, so env is not to be used afterwards.
  const common::Context ctx = geodata::WithLoadingEnvironment(common::Context{}, std::move(*env));

  auto out = std::make_unique<dns::Config>();
  out->set_tag(c.tag);
  out->set_disable_cache(c.disable_cache);
  out->set_disable_fallback(c.disable_fallback);
  out->set_disable_fallback_if_match(c.disable_fallback_if_match);
  // Without a client address the message field stays unset; an address that ClientIPBytes refuses
  // fails the whole build.
  if (c.client_ip) {
    auto ip = ClientIPBytes(*c.client_ip);
    if (!ip) return unexpected(std::move(ip.error()));
    out->set_client_ip(std::move(*ip));
  }
  out->set_query_strategy(QueryStrategyOf(c.query_strategy));

  // Servers are added in the order the document lists them.
  for (const auto& server : c.servers) {
    auto ns = server.Build(ctx);
    if (!ns) return unexpected(NewError("failed to build nameserver").Base(std::move(ns.error())));
    *out->add_name_server() = std::move(*ns);
  }

  auto hosts = BuildHostMappings(ctx, c.hosts);
  if (!hosts) return unexpected(std::move(hosts.error()));
  for (auto& m : *hosts) *out->add_static_hosts() = std::move(m);
  return MessagePtr(std::move(out));
}

}  // namespace

Result<MessagePtr> BuildDNSConfig(const Json& dns) {
  DNSConfig config;
  // Decoding finishes before Build starts, so a malformed section fails before a geodata
  // environment is created.
  if (auto r = Decode(dns, config); !r) return unexpected(std::move(r.error()));
  return Build(config);
}

}  // namespace zerran::infra::conf
