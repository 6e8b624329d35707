#pragma once
// Two engines joined by VMess on loopback: a client engine (HTTP inbound, and a UDP dokodemo-door
// inbound when asked, both leading to a VMess outbound) and a server engine (VMess inbound leading
// to a direct outbound). Tests start them separately so a server can face more than one client.
#include <string>

namespace zerran::testing {

inline constexpr const char* kVMessUserId = "b831381d-6324-4d53-ad4f-8cda48b30811";

struct VMessServerOptions {
  std::uint16_t port = 0;
  std::string id = kVMessUserId;
  // Idle limits of level 0, in seconds; short ones keep a test's ends quick.
  int uplink_only = 1;
  int downlink_only = 1;
  // Seconds a connection may take to send a valid request header; a refused one ends then too.
  int handshake = 2;
  // The inbound's "streamSettings" object as JSON text; empty for none.
  std::string stream;
  // The "log" object as JSON text.
  std::string log = R"({"loglevel": "warning"})";
};
std::string VMessServerConfig(const VMessServerOptions& o);

struct VMessClientOptions {
  std::uint16_t http_port = 0;
  std::uint16_t server_port = 0;
  std::string id = kVMessUserId;
  std::string security = "auto";
  std::string experiments;
  // When not 0, a dokodemo-door inbound on udp_port forwards datagrams to 127.0.0.1:udp_target.
  std::uint16_t udp_port = 0;
  std::uint16_t udp_target = 0;
  int uplink_only = 1;
  int downlink_only = 1;
  // Seconds an inbound connection may wait for its request; a sanitizer build under load needs more.
  int handshake = 4;
  // The outbound's "streamSettings" object as JSON text; empty for none.
  std::string stream;
  // When set, the VMess outbound reaches its server through a direct outbound of this tag, chained
  // at the proxy layer ("proxySettings").
  std::string chained_through;
  // When 0 or more, the VMess outbound multiplexes its connections with this concurrency.
  int mux_concurrency = -1;
  std::string log = R"({"loglevel": "warning"})";
};
std::string VMessClientConfig(const VMessClientOptions& o);

}  // namespace zerran::testing
