#pragma once
// Name resolution as the engine's components use it.
#include <string>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "zerran-core/features/feature.h"

namespace zerran::features::dns {

using IP = boost::asio::ip::address;

class Client : public FeatureInterface<Client> {
 public:
  virtual Result<std::vector<IP>> LookupIP(const std::string& domain) = 0;
  virtual Result<std::vector<IP>> LookupIPv4(const std::string& domain);
  virtual Result<std::vector<IP>> LookupIPv6(const std::string& domain);
};

// Which answers a client gives: address families, and whether fake-DNS pools may answer.
struct IPOption {
  bool IPv4Enable = false;
  bool IPv6Enable = false;
  bool FakeEnable = false;
};

// A client whose option can be read and switched (the DNS application; the system resolver has
// no option).
class ClientWithIPOption {
 public:
  virtual ~ClientWithIPOption() = default;
  virtual IPOption GetIPOption() const = 0;
  virtual void SetQueryOption(bool ipv4_enable, bool ipv6_enable) = 0;
  virtual void SetFakeDNSOption(bool fake_enable) = 0;
};

}  // namespace zerran::features::dns
