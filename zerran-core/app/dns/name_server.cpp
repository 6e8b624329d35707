/*
 * Builds a name server from a configured endpoint and answers blocking IP lookups through it.
 * NewNameServer sorts the endpoint by its address text: "localhost" gives the system resolver,
 * known but unsupported schemes give an error, and a remaining UDP endpoint gives a classic
 * server. The UDP variant wraps the coroutine-based ClassicNameServer, which it creates at the
 * first query and keeps, and drives each query on an event loop of its own. The local variant
 * converts the resolver's addresses and filters them by family afterwards.
 */
#include "zerran-core/app/dns/name_server.h"

#include <array>
#include <mutex>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "zerran-core/app/dns/errors.h"
#include "zerran-core/common/net/system.h"
#include "zerran-core/common/strings/ascii.h"
#include "zerran-core/features/dns/localdns/client.h"

namespace zerran::app::dns {
namespace {

namespace asio = boost::asio;
using common::net::IP;

constexpr std::uint16_t kDefaultDNSPort = 53;

// Address schemes of the kinds this build leaves out.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kUnsupportedSchemes{{
    {"https://", "DNS over HTTPS"},
    {"https+local://", "DNS over HTTPS"},
    {"quic+local://", "DNS over QUIC"},
    {"tcp://", "DNS over TCP"},
    {"tcp+local://", "DNS over TCP"},
}};

// An address that is not 4 bytes long counts as IPv6.
std::vector<IP> OfFamilies(std::vector<IP> ips, Families families) {
  std::erase_if(ips, [families](const IP& ip) { return ip.size() == 4 ? !families.ipv4 : !families.ipv6; });
  return ips;
}

// The system resolver, through the engine's plain client.
class LocalNameServer final : public NameServer {
 public:
  const std::string& Name() const override { return name_; }
  bool IsLocal() const override { return true; }
  Result<std::vector<IP>> QueryIP(const std::string& domain, Families families, bool,
                                  ClassicNameServer::Clock::time_point) override {
    auto found = client_.LookupIP(domain);
    if (!found) return unexpected(std::move(found.error()));
    std::vector<IP> ips;
    for (const auto& a : *found) {
      if (a.is_v4()) {
        const auto b = a.to_v4().to_bytes();
        ips.emplace_back(b.begin(), b.end());
      } else {
        ips.push_back(common::net::IPAddress(a.to_v6().to_bytes()).IP());
      }
    }
    ips = OfFamilies(std::move(ips), families);
    // Addresses of the wrong family alone count as no answer: a host with only IPv4 addresses,
    // asked for IPv6, ends here.
    if (ips.empty()) return unexpected(features::dns::ErrEmptyResponse());
    return ips;
  }

 private:
  std::string name_ = "localhost";
  features::dns::localdns::Client client_;
};

// Classic DNS over UDP; a server given by name is found through the system resolver at its first
// query.
class UDPNameServer final : public NameServer {
 public:
  UDPNameServer(common::net::Address address, std::uint16_t port, std::optional<IP> client_ip, OpenExchange open)
      : address_(std::move(address)),
        port_(port),
        client_ip_(std::move(client_ip)),
        open_(std::move(open)),
        name_(common::strings::ToUpper("udp:" + address_.String() + ":" + std::to_string(port))) {}

  const std::string& Name() const override { return name_; }

  Result<std::vector<IP>> QueryIP(const std::string& domain, Families families, bool disable_cache,
                                  ClassicNameServer::Clock::time_point deadline) override {
    auto server = Server();
    if (!server) return unexpected(std::move(server.error()));
    // Each call has its own loop, and run() returns only when the coroutine has no work left. The
    // calling thread therefore blocks here, and the locals the coroutine captures by reference
    // outlive it.
    asio::io_context io;
    std::optional<Result<std::vector<IP>>> out;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> { out = co_await (*server)->QueryIP(domain, families, disable_cache, deadline); },
        asio::detached);
    io.run();
    // detached drops an exception that leaves the coroutine, in which case out was never set and
    // the caller gets this error instead.
    if (!out) return unexpected(NewError("the query to ", name_, " ended without an answer"));
    return std::move(*out);
  }

 private:
  // Creates the classic server once and hands out the same pointer afterwards; server_ is not
  // replaced later, so the pointer stays valid as long as this object. A failed lookup stores
  // nothing, so the next query tries again. The lock is held during the lookup, which makes
  // concurrent first queries wait for one result instead of each creating a server.
  Result<ClassicNameServer*> Server() {
    std::lock_guard lock(mu_);
    if (server_) return server_.get();
    asio::ip::address ip;
    if (address_.Family().IsDomain()) {
      auto found = common::net::LookupIP(address_.Domain());
      if (!found || found->empty()) {
        return unexpected(NewError("cannot find name server ", address_.Domain()).Base(
            found ? features::dns::ErrEmptyResponse() : std::move(found.error())));
      }
      // The first address found is used for the life of this object; later changes to the server's
      // name are not noticed.
      ip = ToAsio(found->front());
    } else {
      ip = ToAsio(address_.IP());
    }
    server_ = std::make_unique<ClassicNameServer>(asio::ip::udp::endpoint(ip, port_), client_ip_, open_);
    return server_.get();
  }

  // Expects 4 or 16 bytes: a size other than 4 is copied into the 16-byte IPv6 array.
  static asio::ip::address ToAsio(const IP& ip) {
    if (ip.size() == 4) return asio::ip::address_v4({ip[0], ip[1], ip[2], ip[3]});
    asio::ip::address_v6::bytes_type b;
    std::copy(ip.begin(), ip.end(), b.begin());
    return asio::ip::address_v6(b);
  }

  // address_ must stay declared before name_, since members are initialised in this order and
  // name_ reads it.
  common::net::Address address_;
  std::uint16_t port_;
  std::optional<IP> client_ip_;
  OpenExchange open_;
  std::string name_;
  std::mutex mu_;
  std::unique_ptr<ClassicNameServer> server_;
};

}  // namespace

Result<std::unique_ptr<NameServer>> NewNameServer(const core::common::net::Endpoint& endpoint,
                                                  std::optional<IP> client_ip, OpenExchange open) {
  common::net::Address address;
  if (endpoint.address().has_domain()) {
    address = common::net::ParseAddress(endpoint.address().domain());
  } else {
    const std::string& ip = endpoint.address().ip();
    address = common::net::IPAddress(std::span(reinterpret_cast<const std::uint8_t*>(ip.data()), ip.size()));
  }
  const std::string text = address.String();
  auto unusable = [&text](std::string_view why) {
    return unexpected(NewError("No available name server could be created from ", text, ": ", why));
  };
  if (address.Family().IsDomain()) {
    const std::string& name = address.Domain();
    // Tested before the network and port, so neither matters for "localhost".
    if (common::strings::EqualFold(name, "localhost")) return std::make_unique<LocalNameServer>();
    if (common::strings::EqualFold(name, "fakedns")) return unusable("fake DNS is not supported by this build");
    for (const auto& [scheme, kind] : kUnsupportedSchemes) {
      if (common::strings::ToLower(name).starts_with(scheme)) {
        return unusable(std::string(kind) + " is not supported by this build");
      }
    }
    if (name.find("://") != std::string::npos) return unusable("unknown kind of name server");
  } else if (!address) {
    return unusable("no address");
  }
  if (endpoint.network() != core::common::net::UDP) return unusable("not a UDP name server");
  // Port 0 means the port was left unset and selects 53.
  const auto port = endpoint.port() == 0 ? kDefaultDNSPort : static_cast<std::uint16_t>(endpoint.port());
  return std::make_unique<UDPNameServer>(std::move(address), port, std::move(client_ip), std::move(open));
}

}  // namespace zerran::app::dns
