/*
 * Resolves a name by sending its A and AAAA questions over one datagram exchange opened for that
 * call, matching answers by request id and merging them into one address list. QueryIP looks in
 * the cache first, and an answer that matches a question is stored before the merge, so one with
 * an error code is remembered too. The cache, its cleanup time and the query counter are shared
 * between calls under one mutex, which is not held across a co_await. Cached and fresh answers
 * both end in CombineAnswers, so the same records give the same result either way.
 */
#include "zerran-core/app/dns/classic_udp.h"

#include <algorithm>
#include <array>
#include <random>

#include <boost/asio/use_awaitable.hpp>

#include "zerran-core/app/dns/errors.h"
#include "zerran-core/app/dns/tcp_exchange.h"
#include "zerran-core/common/strings/ascii.h"
#include "zerran-core/features/dns/dns.h"

namespace zerran::app::dns {
namespace {

namespace asio = boost::asio;
using common::net::IP;

constexpr auto kMaxTTL = std::chrono::seconds(600);
constexpr auto kCleanupEvery = std::chrono::seconds(60);

// Each thread seeds a generator of its own once, so drawing an id needs no lock.
std::uint16_t RandomID() {
  thread_local std::mt19937 gen{std::random_device{}()};
  return static_cast<std::uint16_t>(std::uniform_int_distribution<unsigned>(0, 0xffff)(gen));
}

// The smallest time to live of the answers, a zero counting as the longest; at most 600 seconds.
std::chrono::seconds TimeToLive(const std::vector<AnswerRecord>& answers) {
  // With no answers the start value stands, so an empty or failed response is kept for 600
  // seconds. Lifetimes of 0, 300 and 900 give 300.
  auto ttl = kMaxTTL;
  for (const auto& a : answers) {
    if (a.ttl != 0) ttl = std::min(ttl, std::chrono::seconds(a.ttl));
  }
  return ttl;
}

}  // namespace

Result<std::vector<IP>> CombineAnswers(const std::vector<std::pair<std::uint16_t, std::vector<IP>>>& per_family) {
  std::vector<IP> ips;
  std::uint16_t rcode = 0;
  for (const auto& [code, found] : per_family) {
    // The first non-zero code fails the whole result, even when the other family brought
    // addresses: {0, one address} with {3, none} fails with code 3.
    if (code != 0 && rcode == 0) rcode = code;
    ips.insert(ips.end(), found.begin(), found.end());
  }
  if (rcode != 0) return unexpected(features::dns::RCodeError(rcode));
  if (ips.empty()) return unexpected(features::dns::ErrEmptyResponse());
  return ips;
}

// name_ reads `server` before server_ takes it over. Members are initialised in the order the
// class declares them, so name_ must stay declared ahead of server_. The brackets keep the colons
// of an IPv6 address apart from the port.
ClassicNameServer::ClassicNameServer(asio::ip::udp::endpoint server, std::optional<IP> client_ip, OpenExchange open)
    : name_(common::strings::ToUpper("udp:" +
                                     (server.address().is_v6() ? "[" + server.address().to_string() + "]"
                                                               : server.address().to_string()) +
                                     ":" + std::to_string(server.port()))),
      server_(std::move(server)),
      client_ip_(std::move(client_ip)),
      open_(open ? std::move(open) : OpenExchange(OpenSocketExchange)),
      next_cleanup_(Clock::now() + kCleanupEvery) {}

std::uint64_t ClassicNameServer::QueriesSent() const {
  std::lock_guard lock(mu_);
  return queries_sent_;
}

// No value means the server must be asked. A remembered failure is a value, so it comes back as an
// error without a new query.
std::optional<Result<std::vector<IP>>> ClassicNameServer::Cached(const std::string& fqdn, Families families) {
  std::lock_guard lock(mu_);
  const auto it = cache_.find(fqdn);
  if (it == cache_.end()) return std::nullopt;
  const auto now = Clock::now();
  std::vector<std::pair<std::uint16_t, std::vector<IP>>> per_family;
  for (const auto& [wanted, record] : {std::pair{families.ipv4, &it->second.a}, std::pair{families.ipv6, &it->second.aaaa}}) {
    if (!wanted) continue;
    // One missing or expired family makes the whole lookup a miss, and QueryIP then asks for both
    // again.
    if (!*record || (*record)->expires <= now) return std::nullopt;
    per_family.emplace_back((*record)->rcode, (*record)->ips);
  }
  if (per_family.empty()) return std::nullopt;
  return CombineAnswers(per_family);
}

void ClassicNameServer::Store(const std::string& fqdn, QueryType type, Record record) {
  std::lock_guard lock(mu_);
  const auto now = Clock::now();
  // Cleanup has no timer: it runs on the first store after the minute is over.
  if (now >= next_cleanup_) {
    std::erase_if(cache_, [now](const auto& item) {
      const Entry& e = item.second;
      return (!e.a || e.a->expires <= now) && (!e.aaaa || e.aaaa->expires <= now);
    });
    next_cleanup_ = now + kCleanupEvery;
  }
  // Taken after the cleanup, because a new entry is still empty here and the erase above would
  // remove it and leave the reference dangling.
  auto& slot = type == QueryType::A ? cache_[fqdn].a : cache_[fqdn].aaaa;
  // The later expiry wins, not the later arrival: a record with 300 seconds left stays when a new
  // answer brings 60.
  if (!slot || slot->expires < record.expires) slot = std::move(record);
}

asio::awaitable<Result<std::vector<IP>>> ClassicNameServer::QueryIP(std::string domain, Families families,
                                                                    bool disable_cache, Clock::time_point deadline) {
  // Lower case and a closing dot give one cache key per name: "Example.COM" and "example.com."
  // both become "example.com.".
  std::string fqdn = common::strings::ToLower(domain);
  if (fqdn.empty() || fqdn.back() != '.') fqdn.push_back('.');
  if (!families.ipv4 && !families.ipv6) co_return unexpected(features::dns::ErrEmptyResponse());
  if (!disable_cache) {
    if (auto hit = Cached(fqdn, families)) co_return std::move(*hit);
  }

  auto opened = open_(server_);
  auto exchange = co_await std::move(opened);
  if (!exchange) co_return unexpected(NewError("cannot reach ", name_).Base(std::move(exchange.error())));

  // Request id -> the family it asks for and the question, until its answer arrives.
  struct Question {
    QueryType type;
    // Kept so that a truncated answer can be asked for again over TCP with the same packed query.
    std::string wire;
  };
  std::map<std::uint16_t, Question> waiting;
  for (const auto& [wanted, type] : {std::pair{families.ipv4, QueryType::A}, std::pair{families.ipv6, QueryType::AAAA}}) {
    if (!wanted) continue;
    // The ids must differ: emplace would ignore a second question under a taken id, and its family
    // would never be waited for.
    std::uint16_t id = RandomID();
    while (waiting.contains(id)) id = RandomID();
    auto wire = PackQuery({.id = id, .domain = fqdn, .type = type, .client_ip = client_ip_});
    if (!wire) co_return unexpected(std::move(wire.error()));
    const std::span<const std::uint8_t> message(reinterpret_cast<const std::uint8_t*>(wire->data()), wire->size());
    auto sent = co_await (*exchange)->Send(message);
    if (!sent) co_return unexpected(NewError("cannot send to ", name_).Base(std::move(sent.error())));
    waiting.emplace(id, Question{type, std::move(*wire)});
    // The lock ends with this pass of the loop, before the next Send suspends the coroutine.
    std::lock_guard lock(mu_);
    ++queries_sent_;
  }

  // Per family (IPv4, IPv6): the response code and the addresses.
  std::array<std::optional<std::pair<std::uint16_t, std::vector<IP>>>, 2> answered;
  // The deadline is a fixed point in time, so stray datagrams that loop back here do not lengthen
  // the wait.
  while (!waiting.empty()) {
    auto datagram = co_await (*exchange)->Receive(deadline);
    if (!datagram) {
      if (common::errors::Is(datagram.error(), std::make_error_code(std::errc::timed_out))) {
        co_return unexpected(NewError("no answer for ", domain, " from ", name_, " before the deadline")
                                 .WithCode(std::make_error_code(std::errc::timed_out)));
      }
      co_return unexpected(NewError("no answer for ", domain, " from ", name_).Base(std::move(datagram.error())));
    }
    auto response = ParseResponse(*datagram);
    if (!response) co_return unexpected(NewError("bad answer for ", domain, " from ", name_).Base(std::move(response.error())));
    const auto it = waiting.find(response->id);
    if (it == waiting.end()) continue;  // a late answer to an earlier try, or a stray one
    if (response->truncated) {
      // The whole answer did not fit a datagram: the same question over TCP, to the same address.
      // Named before the co_await: temporaries inside it are what our compiler mishandles.
      auto over_tcp = ExchangeOverTCP(asio::ip::tcp::endpoint(server_.address(), server_.port()), it->second.wire, deadline);
      auto whole = co_await std::move(over_tcp);
      if (!whole) {
        co_return unexpected(
            NewError("truncated answer for ", domain, " from ", name_, " and no answer over TCP").Base(std::move(whole.error())));
      }
      response = std::move(whole);
    }
    // Copied out first, since the erase invalidates `it`.
    const QueryType type = it->second.type;
    waiting.erase(it);
    std::vector<IP> ips;
    for (const auto& a : response->answers) {
      // Keeps 4-byte addresses for an A question and the others for AAAA, so a record of the wrong
      // family is not cached or returned.
      if ((a.ip.size() == 4) == (type == QueryType::A)) ips.push_back(a.ip);
    }
    // The record gets a copy of the list because the next line moves it into the result.
    Store(fqdn, type, Record{ips, response->rcode, Clock::now() + TimeToLive(response->answers)});
    // Fixed slots put IPv4 first whichever answer arrives first.
    answered[type == QueryType::A ? 0 : 1].emplace(response->rcode, std::move(ips));
  }
  std::vector<std::pair<std::uint16_t, std::vector<IP>>> per_family;
  for (auto& a : answered) {
    if (a) per_family.push_back(std::move(*a));
  }
  co_return CombineAnswers(per_family);
}

}  // namespace zerran::app::dns
