#include "zerran-core/features/dns/dns.h"

#include <algorithm>
#include <string>
#include <system_error>

namespace zerran::features::dns {
namespace {

Result<std::vector<IP>> Only(Result<std::vector<IP>> all, bool v4) {
  if (!all) return all;
  std::erase_if(*all, [v4](const IP& ip) { return ip.is_v4() != v4; });
  if (all->empty()) return unexpected(ErrEmptyResponse());
  return all;
}

}  // namespace

boost::asio::thread_pool& ResolverPool() {
  // A few threads, so that one slow name does not hold up the lookups of other connections.
  static boost::asio::thread_pool pool(4);
  return pool;
}

Error ErrEmptyResponse() { return Error({}, "empty response"); }

namespace {

// Response codes travel as the error's code in a category of their own, so that wrapping keeps them.
class RCodeCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "dns rcode"; }
  std::string message(int code) const override { return "rcode: " + std::to_string(code); }
};

const RCodeCategory& RCodes() {
  static const RCodeCategory category;
  return category;
}

}  // namespace

Error RCodeError(std::uint16_t rcode) {
  return Error({}, "rcode: " + std::to_string(rcode)).WithCode(std::error_code(rcode, RCodes()));
}

std::uint16_t RCodeFromError(const Error& err) {
  const Error& cause = common::errors::Cause(err);
  if (cause.Code().category() != RCodes()) return 0;
  return static_cast<std::uint16_t>(cause.Code().value());
}

Result<std::vector<IP>> Client::LookupIPv4(const std::string& domain) { return Only(LookupIP(domain), true); }
Result<std::vector<IP>> Client::LookupIPv6(const std::string& domain) { return Only(LookupIP(domain), false); }

}  // namespace zerran::features::dns
