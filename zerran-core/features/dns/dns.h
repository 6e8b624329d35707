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

}  // namespace zerran::features::dns
