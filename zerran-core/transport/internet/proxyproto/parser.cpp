/*
 * Recognises and decodes version 1 and version 2 PROXY headers from a byte prefix without reading
 * any input itself. Parse picks the version by signature and hands over to ParseV1 or ParseV2.
 * Each result is one of three: an error, an empty optional asking for more bytes, or a header with
 * the number of bytes it took. Nothing is kept between calls, so the caller passes the whole input
 * again with new bytes added.
 */
#include "zerran-core/transport/internet/proxyproto/parser.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "zerran-core/transport/internet/proxyproto/errors.h"

namespace zerran::transport::internet::proxyproto {
namespace {

namespace net = common::net;
using Bytes = std::span<const std::uint8_t>;
using Outcome = Result<std::optional<Parsed>>;

// The trailing space belongs to the signature, so the text after it starts directly with the
// protocol field.
constexpr std::string_view kV1Signature = "PROXY ";
constexpr std::array<std::uint8_t, 12> kV2Signature{0x0D, 0x0A, 0x0D, 0x0A, 0x00, 0x0D, 0x0A, 0x51, 0x55, 0x49, 0x54, 0x0A};
// The 12 signature bytes, one for version and command, one for family and transport, and two for
// the length.
constexpr std::size_t kV2FixedLength = 16;
constexpr std::size_t kUnixPathLength = 108;

// Whether the bytes so far agree with the start of `signature`.
template <typename Signature>
bool AgreesWith(Bytes bytes, const Signature& signature) {
  // Only the shared length is compared, so a short input such as "PRO" still agrees and the caller
  // can wait for the rest.
  const std::size_t n = std::min(bytes.size(), signature.size());
  return std::equal(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n), signature.begin(),
                    [](std::uint8_t b, auto s) { return b == static_cast<std::uint8_t>(s); });
}

// A successful result holding nothing, which callers must tell apart from an error.
Outcome NeedMore() { return std::optional<Parsed>(); }
Outcome Done(Header header, std::size_t length) { return std::optional<Parsed>(Parsed{std::move(header), length}); }

// ---- version 1: "PROXY TCP4 1.2.3.4 5.6.7.8 1000 2000\r\n" ----

std::vector<std::string_view> SplitSpaces(std::string_view line) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t space = line.find(' ', start);
    // At the last field space is npos, and substr cuts the oversized count at the end of the line.
    // Two spaces in a row give an empty field, and the list always has at least one element.
    parts.push_back(line.substr(start, space - start));
    if (space == std::string_view::npos) return parts;
    start = space + 1;
  }
}

std::optional<net::Address> ParseV1IP(std::string_view text, int family) {
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
  // inet_pton needs a terminated string, which a view into the line is not.
  const std::string z(text);
  std::array<std::uint8_t, 16> bytes{};
  if (inet_pton(family, z.c_str(), bytes.data()) != 1) return std::nullopt;
  if (family == AF_INET) return net::Address(std::array<std::uint8_t, 4>{bytes[0], bytes[1], bytes[2], bytes[3]});
  return net::Address(bytes);
}

// Decimal without leading zeros, at most 65535.
std::optional<net::Port> ParseV1Port(std::string_view text) {
  // "0" passes and "080" does not. Five digits at most keep the value at 99999 or less, so the sum
  // cannot overflow before the range check.
  if (text.empty() || text.size() > 5 || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return static_cast<net::Port>(value);
}

Outcome ParseV1Line(std::string_view line, std::size_t length) {
  const auto parts = SplitSpaces(line);
  Header header;
  header.version = 1;
  // This comes before the field count because whatever follows UNKNOWN is ignored. The header then
  // has no addresses.
  if (parts[0] == "UNKNOWN") return Done(std::move(header), length);
  const int family = parts[0] == "TCP4" ? AF_INET : parts[0] == "TCP6" ? AF_INET6 : -1;
  if (family < 0) return unexpected(NewError("unknown PROXY v1 protocol: ", parts[0]));
  if (parts.size() != 5) return unexpected(NewError("malformed PROXY v1 header: want 5 fields, got ", parts.size()));
  const auto src = ParseV1IP(parts[1], family);
  const auto dst = ParseV1IP(parts[2], family);
  if (!src || !dst) return unexpected(NewError("malformed PROXY v1 header: invalid ", parts[0], " address"));
  const auto sport = ParseV1Port(parts[3]);
  const auto dport = ParseV1Port(parts[4]);
  if (!sport || !dport) return unexpected(NewError("malformed PROXY v1 header: invalid port"));
  header.source = net::TCPDestination(*src, *sport);
  header.destination = net::TCPDestination(*dst, *dport);
  return Done(std::move(header), length);
}

Outcome ParseV1(Bytes bytes) {
  const std::size_t window = std::min(bytes.size(), kMaxV1Length);
  for (std::size_t i = kV1Signature.size(); i < window; ++i) {
    const std::uint8_t c = bytes[i];
    if (c == '\r') {
      // A CR in the last permitted position leaves no room for its LF. The window is full in that
      // case, so the length error below is returned.
      if (i + 2 > kMaxV1Length) break;
      // The LF may simply not have arrived yet, so this is not an error.
      if (i + 1 == bytes.size()) return NeedMore();
      if (bytes[i + 1] != '\n') return unexpected(NewError("malformed PROXY v1 header: CR without LF"));
      const std::string_view line(reinterpret_cast<const char*>(bytes.data()) + kV1Signature.size(),
                                  i - kV1Signature.size());
      return ParseV1Line(line, i + 2);
    }
    if (c < 0x20 || c > 0x7E) return unexpected(NewError("malformed PROXY v1 header: invalid character"));
  }
  // A full window without a line end can't become valid with more input; a shorter one still can.
  if (window == kMaxV1Length) return unexpected(NewError("PROXY v1 header longer than ", kMaxV1Length, " bytes"));
  return NeedMore();
}

// ---- version 2: signature, version/command, family/transport, length, addresses, TLVs ----

std::uint16_t Be16(Bytes b) { return static_cast<std::uint16_t>((b[0] << 8) | b[1]); }

std::string UnixPath(Bytes field) {
  // The path ends at the first zero byte; a field with no zero is taken whole.
  const auto end = std::find(field.begin(), field.end(), std::uint8_t{0});
  return std::string(field.begin(), end);
}

Outcome ParseV2(Bytes bytes) {
  if (bytes.size() < kV2FixedLength) return NeedMore();
  // The byte holds two values: 0x21 gives version 2 and command 1.
  const std::uint8_t version = bytes[12] >> 4;
  const std::uint8_t command = bytes[12] & 0x0F;
  if (version != 2) return unexpected(NewError("unsupported PROXY protocol version: ", version));
  if (command > 1) return unexpected(NewError("unsupported PROXY v2 command: ", command));
  const std::uint8_t family = bytes[13] >> 4;
  const std::uint8_t transport = bytes[13] & 0x0F;
  // This limit also keeps the family a valid index into kBlockSize below.
  if (family > 3) return unexpected(NewError("unsupported PROXY v2 address family: ", family));
  if (transport > 2) return unexpected(NewError("unsupported PROXY v2 transport protocol: ", transport));
  // The length field counts only what follows the fixed part: 0x00 0x0C means 12 more bytes, 28 in
  // all.
  const std::size_t length = kV2FixedLength + Be16(bytes.subspan(14, 2));
  // Waits for everything announced, including any trailing data, so that the reported length never
  // exceeds the input.
  if (bytes.size() < length) return NeedMore();

  Header header;
  header.version = 2;
  header.command = command == 0 ? Command::Local : Command::Proxy;
  // LOCAL connections (health checks) and unspecified families keep the real endpoints.
  if (header.command == Command::Local || family == 0) return Done(std::move(header), length);

  const Bytes block = bytes.subspan(kV2FixedLength, length - kV2FixedLength);
  // Smallest address block for each family: 4 + 4 + 2 + 2 = 12 for IPv4, 16 + 16 + 2 + 2 = 36 for
  // IPv6, and two path fields for UNIX. A longer block is accepted, and its extra bytes are
  // skipped as part of the header length.
  constexpr std::array<std::size_t, 4> kBlockSize{0, 12, 36, 2 * kUnixPathLength};
  if (block.size() < kBlockSize[family]) {
    return unexpected(NewError("PROXY v2 header too short for its address family: ", block.size(), " bytes"));
  }
  // An unspecified transport, 0, is treated as TCP.
  const auto network = transport == 2 ? net::Network::UDP : net::Network::TCP;
  if (family == 3) {
    header.source = net::UnixDestination(net::DomainAddress(UnixPath(block.subspan(0, kUnixPathLength))));
    header.destination = net::UnixDestination(net::DomainAddress(UnixPath(block.subspan(kUnixPathLength, kUnixPathLength))));
    return Done(std::move(header), length);
  }
  const std::size_t ip_length = family == 1 ? 4 : 16;
  const auto src = net::IPAddress(block.subspan(0, ip_length));
  const auto dst = net::IPAddress(block.subspan(ip_length, ip_length));
  // The ports follow both addresses. In an IPv4 block the source port is at bytes 8 and 9 and the
  // destination port at 10 and 11.
  const auto ports = block.subspan(2 * ip_length, 4);
  header.source = net::Destination{src, Be16(ports.subspan(0, 2)), network};
  header.destination = net::Destination{dst, Be16(ports.subspan(2, 2)), network};
  return Done(std::move(header), length);
}

}  // namespace

Result<std::optional<Parsed>> Parse(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return NeedMore();
  // The two signatures differ in their first byte, so a single byte is enough to choose the
  // version or refuse the input.
  if (AgreesWith(bytes, kV1Signature)) return bytes.size() < kV1Signature.size() ? NeedMore() : ParseV1(bytes);
  if (AgreesWith(bytes, kV2Signature)) return bytes.size() < kV2Signature.size() ? NeedMore() : ParseV2(bytes);
  return unexpected(NewError("no PROXY protocol header"));
}

}  // namespace zerran::transport::internet::proxyproto
