// Reaching the destination: name resolution by the domain strategy and the bounded dial retries.
#include <random>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "zerran-core/common/retry/retry.h"
#include "zerran-core/common/session/context.h"
#include "zerran-core/proxy/freedom/errors.h"
#include "zerran-core/proxy/freedom/freedom.h"

namespace zerran::proxy::freedom {
namespace {

namespace asio = boost::asio;
using common::net::Address;
using features::dns::IP;

// The address families a lookup asks for; Both applies when neither the strategy nor the local
// address narrows it.
enum class Family { Both, V4, V6 };

Address FromIP(const IP& ip) {
  if (ip.is_v4()) {
    const auto b = ip.to_v4().to_bytes();
    return common::net::IPAddress(b);
  }
  const auto b = ip.to_v6().to_bytes();
  return common::net::IPAddress(b);
}

// The list must not be empty: size() - 1 would wrap around to the largest size_t. For three
// addresses the index runs from 0 to 2. Each thread has its own generator, so picks need no lock,
// and the returned reference points into ips, which must outlive it.
const IP& PickOne(const std::vector<IP>& ips) {
  thread_local std::mt19937 gen{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, ips.size() - 1);
  return ips[pick(gen)];
}

}  // namespace

asio::awaitable<std::optional<Address>> Handler::ResolveIP(const common::Context& ctx, const std::string& domain,
                                                           std::optional<Address> local) const {
  // A local address of one family can only reach that family.
  Family family = Family::Both;
  // Under USE_IP the local address alone decides: an IPv4 one narrows the lookup to V4, and
  // without one the family stays Both.
  if (domain_strategy_ == DomainStrategy::USE_IP4 || (local && local->Family().IsIPv4())) {
    family = Family::V4;
  } else if (domain_strategy_ == DomainStrategy::USE_IP6 || (local && local->Family().IsIPv6())) {
    family = Family::V6;
  }
  // The resolver may block (the system's does): it waits off the engine's threads.
  auto lookup = [dns = dns_, domain, family]() -> Result<std::vector<IP>> {
    switch (family) {
      case Family::V4: return dns->LookupIPv4(domain);
      case Family::V6: return dns->LookupIPv6(domain);
      case Family::Both: break;
    }
    return dns->LookupIP(domain);
  };
  // The lookup carries its own copies of the client pointer, the domain and the family, so it
  // borrows nothing from this coroutine while it runs elsewhere.
  auto ips = co_await features::dns::RunOffEngineThreads(std::move(lookup));
  if (!ips) {
    NewError("failed to get IP address for domain ", domain)
        .Base(std::move(ips.error()))
        .WriteToLog(common::session::ExportIDToError(ctx));
    co_return std::nullopt;
  }
  // An empty answer counts as no address, which also keeps PickOne's precondition.
  if (ips->empty()) co_return std::nullopt;
  co_return FromIP(PickOne(*ips));
}

asio::awaitable<Result<transport::internet::ConnectionPtr>> Handler::DialWithRetry(
    const common::Context& ctx, const common::net::Destination& dest, transport::internet::Dialer& dialer) const {
  // Each attempt starts again from dest and resolves anew, so a retry may reach another address of
  // the same domain. Capturing by reference works because this coroutine's frame stays alive,
  // suspended, until the retries are over.
  auto attempt = [&]() -> asio::awaitable<Result<transport::internet::ConnectionPtr>> {
    auto dial_dest = dest;
    if (domain_strategy_ != DomainStrategy::AS_IS && dest.address.Family().IsDomain()) {
      // When the lookup yields nothing the attempt still goes on: dial_dest keeps the domain, and
      // the dialer receives it unresolved.
      if (auto ip = co_await ResolveIP(ctx, dest.address.Domain(), dialer.Address())) {
        dial_dest.address = std::move(*ip);
        NewError("dialing to ", dial_dest.String()).WriteToLog(common::session::ExportIDToError(ctx));
      }
    }
    co_return co_await dialer.Dial(ctx, dial_dest);
  };
  // Named, then moved: a temporary beside co_await is not safe with our compiler.
  co_return co_await common::retry::ExponentialBackoff(kDialAttempts, kDialDelayStep, std::move(attempt));
}

}  // namespace zerran::proxy::freedom
