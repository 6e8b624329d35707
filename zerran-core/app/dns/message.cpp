/*
 * Turns a query into DNS wire bytes and wire bytes back into the few response fields a lookup
 * uses, with ldns doing the encoding. PackQuery builds an ldns packet, adds the client subnet
 * option when an address is given, and copies the encoded bytes out. ParseResponse goes the other
 * way and copies addresses and TTLs out before the packet is freed. Both return errors as values,
 * and neither keeps state between calls.
 */
#include "zerran-core/app/dns/message.h"

// Without the standard's bool header first, ldns defines `true` and `false` as the integers 1 and
// 0, which would change the types of every later file of the batch.
#include <stdbool.h>  // NOLINT(modernize-deprecated-headers)

#include <ldns/ldns.h>

#include <cstdlib>
#include <memory>

#include "zerran-core/app/dns/errors.h"

namespace zerran::app::dns {
namespace {

constexpr std::uint16_t kUDPPayload = 1350;
constexpr std::uint8_t kIPv4SubnetBits = 24;
constexpr std::uint8_t kIPv6SubnetBits = 96;

// Ties an ldns packet to a unique_ptr, so the early error returns below release it too.
struct PacketFree {
  void operator()(ldns_pkt* p) const { ldns_pkt_free(p); }
};
using Packet = std::unique_ptr<ldns_pkt, PacketFree>;

// RFC 7871: family, source prefix, scope prefix 0, then the address cut to whole bytes of the
// prefix.
std::string ClientSubnetOption(const common::net::IP& ip) {
  const bool v4 = ip.size() == 4;
  const std::uint8_t bits = v4 ? kIPv4SubnetBits : kIPv6SubnetBits;
  std::string data;
  data.push_back(0);
  data.push_back(v4 ? 1 : 2);
  data.push_back(static_cast<char>(bits));
  data.push_back(0);
  data.append(reinterpret_cast<const char*>(ip.data()), bits / 8);
  return data;
}

}  // namespace

Result<std::string> PackQuery(const Query& query) {
  std::string name = query.domain;
  // "example.com" becomes "example.com.", and an empty domain becomes the root name ".".
  if (name.empty() || name.back() != '.') name.push_back('.');
  ldns_rdf* owner = ldns_dname_new_frm_str(name.c_str());
  if (owner == nullptr) return unexpected(NewError("not a domain name: ", query.domain));
  // The packet takes over the owner name, so it is not freed separately.
  Packet packet(ldns_pkt_query_new(owner, static_cast<ldns_rr_type>(query.type), LDNS_RR_CLASS_IN, LDNS_RD));
  if (!packet) return unexpected(NewError("cannot make a query for ", query.domain));
  ldns_pkt_set_id(packet.get(), query.id);
  if (query.client_ip) {
    // ClientSubnetOption treats whatever is not 4 bytes long as IPv6 and reads 96 / 8 = 12 bytes,
    // so other sizes must be refused before it runs.
    if (query.client_ip->size() != 4 && query.client_ip->size() != 16) {
      return unexpected(NewError("client IP of ", query.client_ip->size(), " bytes"));
    }
    ldns_pkt_set_edns_udp_size(packet.get(), kUDPPayload);
    ldns_pkt_set_edns_do(packet.get(), true);
    const std::string subnet = ClientSubnetOption(*query.client_ip);
    ldns_edns_option_list* options = ldns_edns_option_list_new();
    ldns_edns_option_list_push(options, ldns_edns_new_from_data(LDNS_EDNS_CLIENT_SUBNET, subnet.size(), subnet.data()));
    ldns_pkt_set_edns_option_list(packet.get(), options);  // the packet owns the list
  }
  std::uint8_t* wire = nullptr;
  std::size_t size = 0;
  if (const ldns_status s = ldns_pkt2wire(&wire, packet.get(), &size); s != LDNS_STATUS_OK) {
    return unexpected(NewError("cannot encode a query for ", query.domain, ": ", ldns_get_errorstr_by_id(s)));
  }
  // ldns allocates the wire buffer for the caller, so it is copied and then freed here.
  std::string out(reinterpret_cast<const char*>(wire), size);
  std::free(wire);
  return out;
}

Result<Response> ParseResponse(std::span<const std::uint8_t> wire) {
  ldns_pkt* raw = nullptr;
  if (const ldns_status s = ldns_wire2pkt(&raw, wire.data(), wire.size()); s != LDNS_STATUS_OK) {
    if (raw != nullptr) ldns_pkt_free(raw);
    return unexpected(NewError("malformed DNS response: ", ldns_get_errorstr_by_id(s)));
  }
  Packet packet(raw);
  if (!ldns_pkt_qr(packet.get())) return unexpected(NewError("malformed DNS response: not a response"));
  Response out;
  out.id = ldns_pkt_id(packet.get());
  // The header holds the low four bits of the code and the OPT record the bits above them: header
  // 0 with extended 1 gives 1 << 4 | 0 = 16.
  out.rcode = static_cast<std::uint16_t>(ldns_pkt_get_rcode(packet.get()) |
                                         (static_cast<std::uint16_t>(ldns_pkt_edns_extended_rcode(packet.get())) << 4));
  out.truncated = ldns_pkt_tc(packet.get());
  const ldns_rr_list* answers = ldns_pkt_answer(packet.get());
  for (std::size_t i = 0; answers != nullptr && i < ldns_rr_list_rr_count(answers); ++i) {
    const ldns_rr* rr = ldns_rr_list_rr(answers, i);
    const ldns_rr_type type = ldns_rr_get_type(rr);
    // Other records, such as the CNAMEs that lead to an address, are skipped rather than treated
    // as errors.
    if ((type != LDNS_RR_TYPE_A && type != LDNS_RR_TYPE_AAAA) || ldns_rr_rd_count(rr) != 1) continue;
    const ldns_rdf* data = ldns_rr_rdf(rr, 0);
    const std::size_t want = type == LDNS_RR_TYPE_A ? 4 : 16;
    // The size must be exact, because the copy below reads 4 or 16 bytes whatever the record
    // holds.
    if (data == nullptr || ldns_rdf_size(data) != want) continue;
    const std::uint8_t* bytes = ldns_rdf_data(data);
    out.answers.push_back({common::net::IP(bytes, bytes + want), ldns_rr_ttl(rr)});
  }
  return out;
}

}  // namespace zerran::app::dns
