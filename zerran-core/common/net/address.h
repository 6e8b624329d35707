#pragma once
// Address: an IPv4 address, an IPv6 address or a domain name. Every destination carries one, so it
// is a small immutable value that is cheap to copy: IP bytes are kept inline and a domain's text is
// shared between copies. Two addresses are equal when they have the same kind and content.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zerran::common::net {

// IP address bytes: 4 for IPv4, 16 for IPv6. ParseIP gives IPv4 in its 16-byte mapped form.
using IP = std::vector<std::uint8_t>;

// One byte: 0 IPv4, 1 IPv6, 2 domain.
struct AddressFamily {
  std::uint8_t value;

  constexpr bool IsIPv4() const { return value == 0; }
  constexpr bool IsIPv6() const { return value == 1; }
  constexpr bool IsIP() const { return value < 2; }
  constexpr bool IsDomain() const { return value == 2; }
  friend constexpr bool operator==(AddressFamily, AddressFamily) = default;
};
inline constexpr AddressFamily AddressFamilyIPv4{0};
inline constexpr AddressFamily AddressFamilyIPv6{1};
inline constexpr AddressFamily AddressFamilyDomain{2};

class Address {
 public:
  // Absent: no address (an unset gateway, a record without one). Its family is none of the
  // three kinds, so every family test is false; its text is empty.
  constexpr Address() = default;
  // Constant, so that the well-known addresses are ready before any static initialiser runs.
  constexpr explicit Address(const std::array<std::uint8_t, 4>& ipv4) : v_(ipv4) {}
  // The IPv4-mapped form (::ffff:a.b.c.d) gives the IPv4 address a.b.c.d.
  constexpr explicit Address(const std::array<std::uint8_t, 16>& ipv6) : v_(FromV6(ipv6)) {}

  bool Absent() const { return std::holds_alternative<std::monostate>(v_); }
  explicit operator bool() const { return !Absent(); }

  AddressFamily Family() const;
  // A copy of the address bytes (4 or 16). Fatal for a domain or an absent address.
  net::IP IP() const;
  // The same bytes without a copy, valid while this address lives.
  std::span<const std::uint8_t> IPBytes() const;
  // The name as given. Fatal for an IP or an absent address.
  const std::string& Domain() const;
  // Dotted decimal for IPv4, "[" + standard text + "]" for IPv6, the name for a domain.
  std::string String() const;

  friend bool operator==(const Address& a, const Address& b);

 private:
  using V4 = std::array<std::uint8_t, 4>;
  using V6 = std::array<std::uint8_t, 16>;
  using Name = std::shared_ptr<const std::string>;
  using Storage = std::variant<std::monostate, V4, V6, Name>;
  static constexpr Storage FromV6(const V6& ip) {
    for (int i = 0; i < 10; ++i) {
      if (ip[i] != 0) return Storage(ip);
    }
    if (ip[10] != 0xff || ip[11] != 0xff) return Storage(ip);
    return Storage(V4{ip[12], ip[13], ip[14], ip[15]});
  }
  friend Address DomainAddress(std::string domain);

  Storage v_;
};

// 4 bytes give IPv4; 16 bytes give IPv6, except the IPv4-mapped form, which gives the IPv4 address
// of its last four bytes. Any other length is logged as an error and gives an absent address.
Address IPAddress(std::span<const std::uint8_t> ip);
// The text as a domain, unchanged: no case folding, no trailing-dot removal.
Address DomainAddress(std::string domain);
// An IP literal (optionally in brackets, surrounding white space ignored) gives an IP address;
// any other text, including an IPv6 literal with a zone, gives a domain.
Address ParseAddress(std::string_view text);

// Well-known addresses. The IP ones are constant-initialised; LocalHostDomain is ready once this
// library's static initialisers have run.
extern const Address LocalHostIP;      // 127.0.0.1
extern const Address AnyIP;            // 0.0.0.0
extern const Address LocalHostDomain;  // localhost
extern const Address LocalHostIPv6;    // ::1
extern const Address AnyIPv6;          // ::

}  // namespace zerran::common::net
