/*
 * Builds the JSON configurations of the server and client engines by filling named places in text
 * templates. Optional parts are worked out first as fragments that are either empty or bring their
 * own leading comma, so the result is well-formed with or without them. Values go in without
 * escaping here: log and stream must be whole JSON objects, and the other strings must be fit to
 * stand between quotes.
 */
#include "support/vmess_chain.h"

#include "support/engine.h"

namespace zerran::testing {
namespace {

// The comma comes first because the fragment follows a finished "settings" member; an empty
// setting must add no comma.
std::string StreamSettings(const std::string& stream) {
  return stream.empty() ? std::string() : ",\n    \"streamSettings\": " + stream;
}

}  // namespace

// The client entry has level 0, which is the key its limits stand under in "policy".
std::string VMessServerConfig(const VMessServerOptions& o) {
  return Substitute(R"({
  "log": ${log},
  "policy": {"levels": {"0": {"handshake": ${handshake}, "uplinkOnly": ${up}, "downlinkOnly": ${down}}}},
  "inbounds": [{
    "tag": "vmess-in", "listen": "127.0.0.1", "port": ${port}, "protocol": "vmess",
    "settings": {"clients": [{"id": "${id}", "alterId": 0, "email": "a@b", "level": 0}]}${stream}
  }],
  "outbounds": [{"tag": "direct", "protocol": "freedom", "settings": {}}]
})",
                    {{"log", o.log},
                     {"stream", StreamSettings(o.stream)},
                     {"port", std::to_string(o.port)},
                     {"id", o.id},
                     {"handshake", std::to_string(o.handshake)},
                     {"up", std::to_string(o.uplink_only)},
                     {"down", std::to_string(o.downlink_only)}});
}

std::string VMessClientConfig(const VMessClientOptions& o) {
  // A second element for the "inbounds" array, hence the leading comma. It is filled on its own
  // because its port and target are not among the names given to the outer template. With udp_port
  // 5300 and udp_target 5353 it listens on 5300 and forwards to 5353.
  std::string door;
  if (o.udp_port != 0) {
    door = Substitute(R"(, {
    "tag": "door", "listen": "127.0.0.1", "port": ${port}, "protocol": "dokodemo-door",
    "settings": {"address": "127.0.0.1", "port": ${target}, "network": "udp"}
  })",
                      {{"port", std::to_string(o.udp_port)}, {"target", std::to_string(o.udp_target)}});
  }
  // There is no routing section, so traffic takes the first outbound; the hop must therefore come
  // after the VMess one. The chain and hop fragments depend on the same option and must carry the
  // same tag: "out" gives a "proxySettings" naming "out" and a second outbound tagged "out". A
  // mux_concurrency of -1 leaves "mux" out, while 0 still writes it, enabled, with concurrency 0.
  return Substitute(R"({
  "log": ${log},
  "policy": {"levels": {"0": {"handshake": ${handshake}, "uplinkOnly": ${up}, "downlinkOnly": ${down}}}},
  "inbounds": [{"tag": "http", "listen": "127.0.0.1", "port": ${http_port}, "protocol": "http"}${door}],
  "outbounds": [{
    "tag": "proxy", "protocol": "vmess",
    "settings": {"vnext": [{"address": "127.0.0.1", "port": ${server_port}, "users": [
      {"id": "${id}", "alterId": 0, "email": "client@local", "security": "${security}", "experiments": "${experiments}"}
    ]}]}${stream}${chain}${mux}
  }${hop}]
})",
                    {{"door", door},
                     {"mux", o.mux_concurrency < 0 ? ""
                                                   : ",\n    \"mux\": {\"enabled\": true, \"concurrency\": " +
                                                         std::to_string(o.mux_concurrency) + "}"},
                     {"chain", o.chained_through.empty() ? "" : ",\n    \"proxySettings\": {\"tag\": \"" + o.chained_through + "\"}"},
                     {"hop", o.chained_through.empty()
                                 ? ""
                                 : ", {\"tag\": \"" + o.chained_through + "\", \"protocol\": \"freedom\", \"settings\": {}}"},
                     {"log", o.log},
                     {"stream", StreamSettings(o.stream)},
                     {"http_port", std::to_string(o.http_port)},
                     {"server_port", std::to_string(o.server_port)},
                     {"id", o.id},
                     {"security", o.security},
                     {"experiments", o.experiments},
                     {"handshake", std::to_string(o.handshake)},
                     {"up", std::to_string(o.uplink_only)},
                     {"down", std::to_string(o.downlink_only)}});
}

}  // namespace zerran::testing
