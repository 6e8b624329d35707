#pragma once
// The PROXY protocol header (versions 1 and 2) that a load balancer puts in front of a
// connection to pass on the client's addresses. Parsing is a pure function over the bytes
// received so far, so the reader can feed it whatever arrived and stop as soon as it decides.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "zerran-core/common/errors/errors.h"
#include "zerran-core/common/net/destination.h"

namespace zerran::transport::internet::proxyproto {

// Version 1 is one text line of at most 107 bytes; version 2 is 16 bytes plus at most 65535.
inline constexpr std::size_t kMaxV1Length = 107;
inline constexpr std::size_t kMaxV2Length = 16 + 65535;

enum class Command : std::uint8_t { Local, Proxy };

struct Header {
  int version = 0;
  Command command = Command::Proxy;
  // Both set for a proxied TCP4/TCP6 (v1) or INET/INET6/UNIX (v2) connection; both absent for
  // LOCAL, v1 UNKNOWN and v2 UNSPEC, where the connection's own addresses stand.
  std::optional<common::net::Destination> source;
  std::optional<common::net::Destination> destination;

  friend bool operator==(const Header&, const Header&) = default;
};

struct Parsed {
  Header header;
  std::size_t length = 0;  // bytes of the header; what follows is the connection's payload
};

// A header at the start of `bytes`; nothing when the bytes so far are a proper prefix of one and
// more must come; an error as soon as they cannot begin a valid header.
Result<std::optional<Parsed>> Parse(std::span<const std::uint8_t> bytes);

}  // namespace zerran::transport::internet::proxyproto
