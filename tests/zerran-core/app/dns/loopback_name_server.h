#pragma once
// A name server on a loopback port written for the tests, over UDP and TCP, answering by the
// first label of the name asked for.
#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <optional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "wire_support.h"

namespace zerran::app::dns::testing {

namespace asio = boost::asio;
using asio::ip::udp;

// What the server does for a name.
enum class Behaviour { Answer, NXDomain, NoData, Silent, Truncated, TruncatedNoTCP, Garbage };

struct SeenQuery {
  std::string name;
  std::uint16_t qtype = 0;
  std::uint16_t additional = 0;
  Bytes tail;  // the bytes after the question (the OPT record, when sent)
  bool over_tcp = false;
};

// A name server on a loopback port (the same port for UDP and TCP, as name servers have), each
// side on its own thread. Names: "<behaviour>.test" picks what it does; answers are 192.0.2.1
// (TTL 300) and 2001:db8::1 (TTL 60). "truncated" comes truncated over UDP and whole over TCP,
// with 192.0.2.2 as well; "truncatednotcp" comes truncated and the TCP side closes unanswered.
class LoopbackNameServer {
 public:
  LoopbackNameServer() : socket_(io_), acceptor_(io_) {
    // A port free for both: the UDP side picks one, the TCP side must get the same.
    for (int attempt = 0; attempt < 20 && !acceptor_.is_open(); ++attempt) {
      socket_ = udp::socket(io_, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
      boost::system::error_code ec;
      tcp::acceptor acceptor(io_);
      acceptor.open(tcp::v4(), ec);
      if (!ec) acceptor.bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), socket_.local_endpoint().port()), ec);
      if (!ec) acceptor.listen(8, ec);
      if (!ec) acceptor_ = std::move(acceptor);
    }
    thread_ = std::thread([this] { Serve(); });
    if (acceptor_.is_open()) tcp_thread_ = std::thread([this] { ServeTCP(); });
  }
  // A short datagram wakes the blocked receive and a connection the blocked accept; both stop.
  ~LoopbackNameServer() {
    stop_ = true;
    asio::io_context io;
    udp::socket waker(io, udp::v4());
    boost::system::error_code ec;
    waker.send_to(asio::buffer("x", 1), Endpoint(), 0, ec);
    thread_.join();
    if (tcp_thread_.joinable()) {
      tcp::socket knock(io);
      knock.connect(tcp::endpoint(Endpoint().address(), Endpoint().port()), ec);
      tcp_thread_.join();
    }
  }

  udp::endpoint Endpoint() const { return socket_.local_endpoint(); }
  std::vector<SeenQuery> Seen() const {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  using tcp = asio::ip::tcp;

  static Behaviour BehaviourOf(const std::string& name) {
    static const std::map<std::string, Behaviour> kNames = {
        {"nxdomain", Behaviour::NXDomain},   {"nodata", Behaviour::NoData},
        {"silent", Behaviour::Silent},       {"truncated", Behaviour::Truncated},
        {"truncatednotcp", Behaviour::TruncatedNoTCP}, {"garbage", Behaviour::Garbage},
    };
    const auto it = kNames.find(name.substr(0, name.find('.')));
    return it == kNames.end() ? Behaviour::Answer : it->second;
  }

  // The question of a query message, noted as seen; nothing when the message is too short.
  std::optional<SeenQuery> Note(const std::uint8_t* buf, std::size_t n, bool over_tcp) {
    if (n < 17) return std::nullopt;
    SeenQuery q;
    q.over_tcp = over_tcp;
    q.additional = static_cast<std::uint16_t>(buf[10] << 8 | buf[11]);
    std::size_t at = 12;
    while (at < n && buf[at] != 0) {
      if (!q.name.empty()) q.name += '.';
      q.name.append(reinterpret_cast<const char*>(&buf[at + 1]), std::min<std::size_t>(buf[at], n - at - 1));
      at += buf[at] + 1u;
    }
    if (at + 5 > n) return std::nullopt;
    q.qtype = static_cast<std::uint16_t>(buf[at + 1] << 8 | buf[at + 2]);
    q.tail.assign(buf + at + 5, buf + n);
    std::lock_guard lock(mu_);
    seen_.push_back(q);
    return q;
  }

  // What the server sends back; nothing for a query it leaves unanswered.
  static std::optional<Bytes> Reply(std::uint16_t id, const SeenQuery& q) {
    const Answer v4{1, 300, {192, 0, 2, 1}};
    const Answer v6{28, 60, {0x20, 1, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}};
    switch (BehaviourOf(q.name)) {
      case Behaviour::Answer: return ResponseWire(id, kResponse | kRecursion, {q.qtype == 1 ? v4 : v6}, q.name, q.qtype);
      case Behaviour::NXDomain: return ResponseWire(id, kResponse | kRecursion | 3, {}, q.name, q.qtype);
      case Behaviour::NoData: return ResponseWire(id, kResponse | kRecursion, {}, q.name, q.qtype);
      case Behaviour::Silent: return std::nullopt;
      case Behaviour::Truncated:
      case Behaviour::TruncatedNoTCP:
        if (!q.over_tcp) return ResponseWire(id, kResponse | kRecursion | kTruncated, {}, q.name, q.qtype);
        if (BehaviourOf(q.name) == Behaviour::TruncatedNoTCP) return std::nullopt;
        return ResponseWire(id, kResponse | kRecursion,
                            q.qtype == 1 ? std::vector<Answer>{v4, {1, 300, {192, 0, 2, 2}}} : std::vector<Answer>{v6}, q.name,
                            q.qtype);
      case Behaviour::Garbage: return Bytes{static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id), 'j', 'u', 'n', 'k'};
    }
    return std::nullopt;
  }

  void Serve() {
    std::vector<std::uint8_t> buf(4096);
    // Bounded; a datagram shorter than a query (the destructor's) ends it.
    for (int served = 0; served < 1000 && !stop_; ++served) {
      udp::endpoint from;
      boost::system::error_code ec;
      const std::size_t n = socket_.receive_from(asio::buffer(buf), from, 0, ec);
      if (ec) return;
      const auto q = Note(buf.data(), n, false);
      if (!q) return;
      const auto reply = Reply(static_cast<std::uint16_t>(buf[0] << 8 | buf[1]), *q);
      if (reply) socket_.send_to(asio::buffer(*reply), from, 0, ec);
    }
  }

  // One question per connection, each message behind its two-byte length.
  void ServeTCP() {
    for (int served = 0; served < 100 && !stop_; ++served) {
      tcp::socket conn(io_);
      boost::system::error_code ec;
      acceptor_.accept(conn, ec);
      if (ec || stop_) return;
      std::array<std::uint8_t, 2> length{};
      asio::read(conn, asio::buffer(length), ec);
      std::vector<std::uint8_t> buf(static_cast<std::size_t>(length[0] << 8 | length[1]));
      if (!ec) asio::read(conn, asio::buffer(buf), ec);
      if (ec) continue;
      const auto q = Note(buf.data(), buf.size(), true);
      if (!q) continue;
      auto reply = Reply(static_cast<std::uint16_t>(buf[0] << 8 | buf[1]), *q);
      if (!reply) continue;
      Bytes framed{static_cast<std::uint8_t>(reply->size() >> 8), static_cast<std::uint8_t>(reply->size())};
      framed.insert(framed.end(), reply->begin(), reply->end());
      asio::write(conn, asio::buffer(framed), ec);
    }
  }

  asio::io_context io_;
  udp::socket socket_;
  tcp::acceptor acceptor_;
  std::atomic<bool> stop_ = false;
  mutable std::mutex mu_;
  std::vector<SeenQuery> seen_;
  std::thread thread_;
  std::thread tcp_thread_;
};

}  // namespace zerran::app::dns::testing
