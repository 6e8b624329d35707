/*
 * Checks the conversion between protobuf records and the in-memory address types. Addresses go
 * both ways, while endpoints and port lists are read from records only. Incomplete records are
 * tolerated and give absent or unknown parts, but an absent Address can't be written to a record
 * and ends the process.
 */
#include "zerran-core/common/net/records.h"

#include <gtest/gtest.h>

#include "support/capture_log.h"

namespace zerran::common::net {
namespace {

// The expected length also tells the kinds apart: 0 means that the domain field is set and the IP
// bytes are empty.
TEST(IPOrDomain, RoundTrip) {
  const std::pair<Address, std::size_t> cases[] = {
      {LocalHostIP, 4}, {LocalHostIPv6, 16}, {DomainAddress("Example.COM."), 0}};
  for (const auto& [address, ip_len] : cases) {
    SCOPED_TRACE(address.String());
    const pb::IPOrDomain record = NewIPOrDomain(address);
    EXPECT_EQ(record.ip().size(), ip_len);
    EXPECT_EQ(record.has_domain(), ip_len == 0);
    EXPECT_EQ(AsAddress(&record), address);
  }
}

TEST(IPOrDomain, MappedBytesGiveIPv4) {
  pb::IPOrDomain record;
  // The length 16 is needed because the bytes start with zeros, which would otherwise end the
  // string at once.
  record.set_ip(std::string("\0\0\0\0\0\0\0\0\0\0\xff\xff\x0a\0\0\x01", 16));
  EXPECT_EQ(AsAddress(&record), ParseAddress("10.0.0.1"));
}

TEST(IPOrDomain, MissingOrEmptyRecordGivesNoAddress) {
  EXPECT_TRUE(AsAddress(nullptr).Absent());

  testing::CaptureLog log;
  const pb::IPOrDomain empty;
  EXPECT_TRUE(AsAddress(&empty).Absent());
  EXPECT_TRUE(log.Contains("Common|Net: Invalid address."));
}

TEST(IPOrDomainDeathTest, AbsentAddressHasNoRecord) {
  EXPECT_DEATH(NewIPOrDomain(Address()), "Unknown Address type\\.");
}

// 65536 + 53 is 65589, whose low 16 bits are 53. An endpoint with just a port set keeps that port
// but isn't a valid destination.
TEST(Endpoint, AsDestination) {
  pb::Endpoint e;
  e.set_network(pb::UDP);
  *e.mutable_address() = NewIPOrDomain(DomainAddress("dns.example"));
  e.set_port(65536 + 53);  // cut to 16 bits
  EXPECT_EQ(AsDestination(e), UDPDestination(DomainAddress("dns.example"), 53));

  pb::Endpoint bare;
  bare.set_port(80);
  const Destination d = AsDestination(bare);
  EXPECT_FALSE(d.IsValid());
  EXPECT_TRUE(d.address.Absent());
  EXPECT_EQ(d.port, 80);
}

// Ranges keep their order, and both bounds stay inclusive: 8080 is in, 54 is out.
TEST(PortList, FromProto) {
  pb::PortList list;
  auto* r = list.add_range();
  r->set_from(53);
  r->set_to(53);
  r = list.add_range();
  r->set_from(8000);
  r->set_to(8080);
  const MemoryPortList m = PortListFromProto(list);
  EXPECT_EQ(m.ranges, (std::vector<MemoryPortRange>{{53, 53}, {8000, 8080}}));
  EXPECT_TRUE(m.Contains(8080));
  EXPECT_FALSE(m.Contains(54));
}

}  // namespace
}  // namespace zerran::common::net
