#pragma once
// The DNS application: names answered from the configured hosts, else by the name servers chosen
// for the name (those whose domains match first, then the others as fallback), each answer
// checked against the server's expected IP ranges.
//
// Its lookups block until an answer or the query deadline: the router and the direct outbound
// call them on the resolver threads, never on an engine thread.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zerran-core/app/dns/config.pb.h"
#include "zerran-core/app/dns/name_server.h"
#include "zerran-core/app/dns/static_hosts.h"
#include "zerran-core/app/router/geoip.h"
#include "zerran-core/common/context/context.h"
#include "zerran-core/common/strmatcher/matcher_group.h"
#include "zerran-core/features/dns/dns.h"

namespace zerran::app::dns {

// Each server's query has this long before the next server is tried.
inline constexpr auto kQueryDeadline = std::chrono::seconds(4);

class DNS final : public features::PassiveFeature<features::dns::Client>, public features::dns::ClientWithIPOption {
 public:
  static Result<std::shared_ptr<DNS>> New(const common::Context& ctx, const core::app::dns::Config& config);

  Result<std::vector<features::dns::IP>> LookupIP(const std::string& domain) override;
  // Fail at once with "empty response" when the family is switched off.
  Result<std::vector<features::dns::IP>> LookupIPv4(const std::string& domain) override;
  Result<std::vector<features::dns::IP>> LookupIPv6(const std::string& domain) override;

  features::dns::IPOption GetIPOption() const override;
  void SetQueryOption(bool ipv4_enable, bool ipv6_enable) override;
  void SetFakeDNSOption(bool fake_enable) override;

  // Whether a request comes from the resolver's own queries (its inbound tag is the resolver's).
  bool IsOwnLink(std::string_view inbound_tag) const { return inbound_tag == tag_; }
  const std::string& Tag() const { return tag_; }

 private:
  struct Client {
    std::unique_ptr<NameServer> server;
    bool skip_fallback = false;
    std::vector<std::string> domains;  // the rules as written, for the log
    std::vector<std::shared_ptr<const router::GeoIPMatcher>> expected_ips;
  };
  struct MatcherInfo {
    std::uint16_t client_index = 0;
    std::uint16_t domain_rule_index = 0;
  };

  Result<std::vector<features::dns::IP>> Lookup(const std::string& domain, bool ipv4, bool ipv6);
  std::vector<const Client*> ChooseClients(const std::string& domain) const;
  Result<std::vector<common::net::IP>> QueryClient(const Client& client, const std::string& domain, Families families);

  std::string tag_;
  bool disable_cache_ = false;
  bool disable_fallback_ = false;
  bool disable_fallback_if_match_ = false;
  std::atomic<bool> ipv4_enable_ = true;
  std::atomic<bool> ipv6_enable_ = true;
  std::atomic<bool> fake_enable_ = false;
  StaticHosts hosts_;
  std::vector<Client> clients_;
  common::strmatcher::MatcherGroup domain_matcher_;
  std::vector<MatcherInfo> matcher_infos_;  // by matcher id - 1
};

}  // namespace zerran::app::dns
