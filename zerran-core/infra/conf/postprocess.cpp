/*
 * Adjusts a decoded document before it is built. The one stage here looks for the fake resolver
 * among the DNS servers, adds default address pools when the document defines none, and warns when
 * no inbound sniffs for it. A document without that resolver passes through untouched. The stage
 * changes the Config in place, so it has to run before the pools are built.
 */
#include "zerran-core/infra/conf/postprocess.h"

#include <algorithm>

#include "zerran-core/common/log/log.h"
#include "zerran-core/infra/conf/config.h"
#include "zerran-core/infra/conf/text.h"

namespace zerran::infra::conf {
namespace {

enum class Families { Both, IPv4, IPv6 };

// The address families a "queryStrategy" word asks for.
Families FamiliesOf(const std::string& strategy) {
  // Compared after lower-casing. The IPv6 spellings are not listed because they differ only in the
  // last character.
  static const std::string_view kIPv4[] = {"useip4", "useipv4", "use_ip4", "use_ipv4",
                                           "use_ip_v4", "use-ip4", "use-ipv4", "use-ip-v4"};
  const std::string lower = Lower(strategy);
  for (std::string_view w : kIPv4) {
    if (lower == w) return Families::IPv4;
    std::string six(w);
    // For example "use_ip4" becomes "use_ip6". Words that match neither form, including an empty
    // strategy, end up as Both.
    six.back() = '6';
    if (lower == six) return Families::IPv6;
  }
  return Families::Both;
}

// Whether some name server of the "dns" section is the fake resolver.
bool UsesFakeDNS(const Json& dns) {
  const Json* servers = Field(dns, "servers");
  if (servers == nullptr || !servers->is_array()) return false;
  for (const auto& s : *servers) {
    // A server is written either as an object with an address or directly as a string, and other
    // shapes are passed over by the is_string check.
    const Json* address = s.is_object() ? Field(s, "address") : &s;
    if (address != nullptr && address->is_string() && Lower(address->get<std::string>()) == "fakedns") return true;
  }
  return false;
}

// An inbound counts only when sniffing is enabled and its override list names "fakedns" or
// "fakedns+others", in any case.
bool SniffsFakeDNS(const std::vector<InboundDetourConfig>& inbounds) {
  return std::any_of(inbounds.begin(), inbounds.end(), [](const InboundDetourConfig& in) {
    if (!in.sniffing || !in.sniffing->enabled || !in.sniffing->dest_override) return false;
    const auto& items = in.sniffing->dest_override->items;
    return std::any_of(items.begin(), items.end(), [](const std::string& i) {
      const std::string lower = Lower(i);
      return lower == "fakedns" || lower == "fakedns+others";
    });
  });
}

Result<void> FakeDNSStage(Config& doc) {
  if (!doc.dns || !UsesFakeDNS(*doc.dns)) return {};
  // Pools given in the document are kept as they are, and queryStrategy is then not consulted.
  if (!doc.fake_dns) {
    std::string strategy;
    if (const Json* q = Field(*doc.dns, "queryStrategy"); q && q->is_string()) strategy = q->get<std::string>();
    FakeDNSConfig pools;
    // With both families each pool gets 32768, while a single family gets one pool with 65535.
    switch (FamiliesOf(strategy)) {
      case Families::Both:
        pools.pools = {{"198.18.0.0/15", 32768}, {"fc00::/18", 32768}};
        break;
      case Families::IPv4:
        pools.pools = {{"198.18.0.0/15", 65535}};
        break;
      case Families::IPv6:
        pools.pools = {{"fc00::/18", 65535}};
        break;
    }
    doc.fake_dns = std::move(pools);
  }
  // Checked for the document's own pools as well as the defaults. It only logs, and the document
  // is still accepted.
  if (!SniffsFakeDNS(doc.inbound_configs)) {
    NewError("Defined FakeDNS but haven't enabled FakeDNS destOverride at any inbound.").AtWarning().WriteToLog();
  }
  return {};
}

}  // namespace

const std::vector<std::pair<std::string, PostProcessingStage>>& PostProcessingStages() {
  static const std::vector<std::pair<std::string, PostProcessingStage>> stages = {{"FakeDNS", &FakeDNSStage}};
  return stages;
}

}  // namespace zerran::infra::conf
