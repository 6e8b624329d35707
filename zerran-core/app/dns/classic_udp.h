#pragma once
// The classic name server: A and AAAA queries over UDP to one address, answers cached per name
// and family until their time to live runs out (at most 600 seconds).
//
// Each query has an exchange of its own with the server (a connected socket, or a link the engine
// routes) and random request ids: answers from elsewhere never reach it, and no table of pending
// requests outlives the query.
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>

#include "zerran-core/app/dns/datagram_exchange.h"
#include "zerran-core/app/dns/message.h"
#include "zerran-core/common/errors/errors.h"
#include "zerran-core/common/net/address.h"

namespace zerran::app::dns {

struct Families {
  bool ipv4 = true;
  bool ipv6 = true;
};

class ClassicNameServer {
 public:
  using Clock = std::chrono::steady_clock;

  // Queries go through the exchanges `open` makes; without it, through sockets of their own.
  ClassicNameServer(boost::asio::ip::udp::endpoint server, std::optional<common::net::IP> client_ip,
                    OpenExchange open = {});

  // "UDP:" + address + ":" + port, upper-cased.
  const std::string& Name() const { return name_; }

  // The addresses of `domain` for the families asked for, IPv4 first; from the cache unless
  // `disable_cache`. Fails with RCodeError for a non-zero response code, ErrEmptyResponse when no
  // address is left, a timed_out error past `deadline`, or the decoding error of a damaged answer.
  // A truncated answer is asked for again over TCP, within the same deadline.
  boost::asio::awaitable<Result<std::vector<common::net::IP>>> QueryIP(std::string domain, Families families,
                                                                        bool disable_cache, Clock::time_point deadline);

  // How many queries went to the server (for tests: cache hits send none).
  std::uint64_t QueriesSent() const;

 private:
  struct Record {
    std::vector<common::net::IP> ips;
    std::uint16_t rcode = 0;
    Clock::time_point expires;
  };
  struct Entry {
    std::optional<Record> a;
    std::optional<Record> aaaa;
  };

  // The answer when every family asked for has a live record.
  std::optional<Result<std::vector<common::net::IP>>> Cached(const std::string& fqdn, Families families);
  // Keeps the newer of the cached and the given record; drops expired entries once a minute.
  void Store(const std::string& fqdn, QueryType type, Record record);

  std::string name_;
  boost::asio::ip::udp::endpoint server_;
  std::optional<common::net::IP> client_ip_;
  OpenExchange open_;

  mutable std::mutex mu_;
  std::map<std::string, Entry> cache_;
  Clock::time_point next_cleanup_;
  std::uint64_t queries_sent_ = 0;
};

// Record answers to one result: a non-zero code fails, no address fails with ErrEmptyResponse.
Result<std::vector<common::net::IP>> CombineAnswers(const std::vector<std::pair<std::uint16_t, std::vector<common::net::IP>>>& per_family);

}  // namespace zerran::app::dns
