#pragma once
// A name server on a loopback port written for the tests, answering by the first label of the
// name asked for.
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "wire_support.h"

namespace zerran::app::dns::testing {

namespace asio = boost::asio;
using asio::ip::udp;

// What the server does for a name.
enum class Behaviour { Answer, NXDomain, NoData, Silent, Truncated, Garbage };

struct SeenQuery {
  std::string name;
  std::uint16_t qtype = 0;
  std::uint16_t additional = 0;
  Bytes tail;  // the bytes after the question (the OPT record, when sent)
};

// A name server on a loopback port, on its own thread. Names: "<behaviour>.test" picks what it
// does; answers are 192.0.2.1 (TTL 300) and 2001:db8::1 (TTL 60).
class LoopbackNameServer {
 public:
  LoopbackNameServer() : socket_(io_, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    thread_ = std::thread([this] { Serve(); });
  }
  // A short datagram wakes the blocked receive, which then stops.
  ~LoopbackNameServer() {
    stop_ = true;
    asio::io_context io;
    udp::socket waker(io, udp::v4());
    boost::system::error_code ec;
    waker.send_to(asio::buffer("x", 1), Endpoint(), 0, ec);
    thread_.join();
  }

  udp::endpoint Endpoint() const { return socket_.local_endpoint(); }
  std::vector<SeenQuery> Seen() const {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  static Behaviour BehaviourOf(const std::string& name) {
    static const std::map<std::string, Behaviour> kNames = {
        {"nxdomain", Behaviour::NXDomain}, {"nodata", Behaviour::NoData},     {"silent", Behaviour::Silent},
        {"truncated", Behaviour::Truncated}, {"garbage", Behaviour::Garbage},
    };
    const auto it = kNames.find(name.substr(0, name.find('.')));
    return it == kNames.end() ? Behaviour::Answer : it->second;
  }

  void Serve() {
    std::vector<std::uint8_t> buf(4096);
    // Bounded; a datagram shorter than a query (the destructor's) ends it.
    for (int served = 0; served < 1000 && !stop_; ++served) {
      udp::endpoint from;
      boost::system::error_code ec;
      const std::size_t n = socket_.receive_from(asio::buffer(buf), from, 0, ec);
      if (ec || n < 17) return;
      SeenQuery q;
      const std::uint16_t id = static_cast<std::uint16_t>(buf[0] << 8 | buf[1]);
      q.additional = static_cast<std::uint16_t>(buf[10] << 8 | buf[11]);
      std::size_t at = 12;
      while (at < n && buf[at] != 0) {
        if (!q.name.empty()) q.name += '.';
        q.name.append(reinterpret_cast<const char*>(&buf[at + 1]), buf[at]);
        at += buf[at] + 1u;
      }
      if (at + 5 > n) return;
      q.qtype = static_cast<std::uint16_t>(buf[at + 1] << 8 | buf[at + 2]);
      q.tail.assign(buf.begin() + static_cast<long>(at + 5), buf.begin() + static_cast<long>(n));
      {
        std::lock_guard lock(mu_);
        seen_.push_back(q);
      }
      Bytes reply;
      switch (BehaviourOf(q.name)) {
        case Behaviour::Answer:
          reply = ResponseWire(id, kResponse | kRecursion,
                               {q.qtype == 1 ? Answer{1, 300, {192, 0, 2, 1}}
                                             : Answer{28, 60, {0x20, 1, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}}},
                               q.name, q.qtype);
          break;
        case Behaviour::NXDomain: reply = ResponseWire(id, kResponse | kRecursion | 3, {}, q.name, q.qtype); break;
        case Behaviour::NoData: reply = ResponseWire(id, kResponse | kRecursion, {}, q.name, q.qtype); break;
        case Behaviour::Silent: continue;
        case Behaviour::Truncated:
          reply = ResponseWire(id, kResponse | kRecursion | kTruncated, {}, q.name, q.qtype);
          break;
        case Behaviour::Garbage: reply = {static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id), 'j', 'u', 'n', 'k'}; break;
      }
      socket_.send_to(asio::buffer(reply), from, 0, ec);
    }
  }

  asio::io_context io_;
  udp::socket socket_;
  std::atomic<bool> stop_ = false;
  mutable std::mutex mu_;
  std::vector<SeenQuery> seen_;
  std::thread thread_;
};

}  // namespace zerran::app::dns::testing
