#pragma once
// Name resolution as the engine's components use it.
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "zerran-core/features/feature.h"

namespace zerran::features::dns {

using IP = boost::asio::ip::address;

// "empty response": the name has no address of the families asked for. Callers add the name.
Error ErrEmptyResponse();
// A name server's answer with a non-zero response code: "rcode: " + code.
Error RCodeError(std::uint16_t rcode);
// The code of the innermost error when that is an RCodeError, else 0.
std::uint16_t RCodeFromError(const Error& err);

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

// The threads that wait in blocking name lookups (the system resolver), so that an engine thread,
// which serves many connections, never does. One per process: lookups are few next to traffic.
boost::asio::thread_pool& ResolverPool();

namespace detail {
// The callable stays behind a shared pointer: our compiler mishandles closures passed by value
// into coroutines (seen as a double free of a captured string).
template <typename F>
boost::asio::awaitable<std::invoke_result_t<F&>> InvokeShared(std::shared_ptr<F> f) {
  co_return (*f)();
}
}  // namespace detail

// Runs `lookup()`, which may block, on the resolver pool; the awaiting coroutine resumes on its own
// executor. `lookup` must own what it uses.
template <typename F>
boost::asio::awaitable<std::invoke_result_t<F&>> RunOffEngineThreads(F lookup) {
  auto shared = std::make_shared<F>(std::move(lookup));
  return boost::asio::co_spawn(ResolverPool(), detail::InvokeShared(std::move(shared)), boost::asio::use_awaitable);
}

}  // namespace zerran::features::dns
