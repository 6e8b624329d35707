/*
 * Builds addresses from bytes or text, and prints and compares them. ParseAddress tries the text
 * as an IP literal and falls back to a domain; IP results go through IPAddress, whose 16-byte case
 * relies on the Address constructor to turn mapped IPv4 into four bytes. The accessors branch on
 * the variant alternative held, and asking for the wrong kind ends the process, so callers must
 * test the family first.
 */
#include "zerran-core/common/net/address.h"

#include <algorithm>
#include <cstdio>

#include "zerran-core/common/net/errors.h"
#include "zerran-core/common/net/fatal.h"
#include "zerran-core/common/net/system.h"
#include "zerran-core/common/strings/ascii.h"

namespace zerran::common::net {

// Every destination carries one; keep copies to a few machine words.
static_assert(sizeof(Address) <= 24);

namespace {

// Never one of the three families, so that every family test of an absent address is false.
constexpr AddressFamily kNoFamily{0xff};

std::string IPv4Text(std::span<const std::uint8_t, 4> b) {
  char out[16];
  std::snprintf(out, sizeof out, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  return out;
}

// The standard (RFC 5952) form: lower-case hex without leading zeros, the longest run of two or
// more zero groups (the first of equal runs) written as "::".
std::string IPv6Text(std::span<const std::uint8_t, 16> b) {
  std::array<unsigned, 8> g{};
  for (int i = 0; i < 8; ++i) g[i] = (unsigned{b[2 * i]} << 8) | b[2 * i + 1];
  int best = -1, best_len = 0;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && g[j] == 0) ++j;
    // The strict comparison keeps the first of equal runs: 2001:db8:0:0:1:0:0:1 gives best 2 and
    // best_len 2, and prints as 2001:db8::1:0:0:1. A lone zero group stays "0".
    if (j - i > best_len && j - i >= 2) {
      best = i;
      best_len = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      out += "::";
      // The loop's own ++i steps over the last group of the run.
      i += best_len - 1;
      continue;
    }
    // No colon is due at the start of the text or straight after "::".
    if (!out.empty() && out.back() != ':') out += ':';
    char hex[8];
    std::snprintf(hex, sizeof hex, "%x", g[i]);
    out += hex;
  }
  return out;
}

std::string HexText(std::span<const std::uint8_t> b) {
  std::string out = "?";
  for (std::uint8_t c : b) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", c);
    out += hex;
  }
  return out;
}

bool IsAlphaNum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

AddressFamily Address::Family() const {
  // The case numbers follow the order of the alternatives in Storage, so the two must change
  // together.
  switch (v_.index()) {
    case 1: return AddressFamilyIPv4;
    case 2: return AddressFamilyIPv6;
    case 3: return AddressFamilyDomain;
    default: return kNoFamily;
  }
}

std::span<const std::uint8_t> Address::IPBytes() const {
  if (const auto* v4 = std::get_if<V4>(&v_)) return *v4;
  if (const auto* v6 = std::get_if<V6>(&v_)) return *v6;
  if (std::holds_alternative<Name>(v_)) detail::Fatal("Calling IP() on a DomainAddress.");
  detail::Fatal("Calling IP() on an absent Address.");
}

net::IP Address::IP() const {
  const auto b = IPBytes();
  return net::IP(b.begin(), b.end());
}

const std::string& Address::Domain() const {
  if (const auto* name = std::get_if<Name>(&v_)) return **name;
  if (std::holds_alternative<V4>(v_)) detail::Fatal("Calling Domain() on an IPv4Address.");
  if (std::holds_alternative<V6>(v_)) detail::Fatal("Calling Domain() on an IPv6Address.");
  detail::Fatal("Calling Domain() on an absent Address.");
}

std::string Address::String() const {
  if (const auto* v4 = std::get_if<V4>(&v_)) return IPv4Text(*v4);
  if (const auto* v6 = std::get_if<V6>(&v_)) return "[" + IPv6Text(*v6) + "]";
  if (const auto* name = std::get_if<Name>(&v_)) return **name;
  return {};
}

bool operator==(const Address& a, const Address& b) {
  if (a.v_.index() != b.v_.index()) return false;
  // Names are shared pointers, and comparing those would ask whether both addresses share one
  // string, not whether the text matches. Two absent addresses come out equal below.
  if (const auto* name = std::get_if<Address::Name>(&a.v_)) {
    return **name == *std::get<Address::Name>(b.v_);
  }
  return a.v_ == b.v_;
}

Address IPAddress(std::span<const std::uint8_t> ip) {
  if (ip.size() == 4) return Address(std::array<std::uint8_t, 4>{ip[0], ip[1], ip[2], ip[3]});
  if (ip.size() == 16) {
    std::array<std::uint8_t, 16> v6;
    std::copy(ip.begin(), ip.end(), v6.begin());
    return Address(v6);
  }
  NewError("invalid IP format: ", HexText(ip)).AtError().WriteToLog();
  return {};
}

Address DomainAddress(std::string domain) {
  Address a;
  a.v_ = std::make_shared<const std::string>(std::move(domain));
  return a;
}

Address ParseAddress(std::string_view text) {
  if (!text.empty() && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  // Text that starts and ends with a letter or digit has nothing to trim, so the call is skipped.
  if (!text.empty() && (!IsAlphaNum(text.front()) || !IsAlphaNum(text.back()))) text = strings::TrimSpace(text);
  if (const IP ip = ParseIP(text); !ip.empty()) return IPAddress(ip);
  return DomainAddress(std::string(text));
}

constinit const Address LocalHostIP{std::array<std::uint8_t, 4>{127, 0, 0, 1}};
constinit const Address AnyIP{std::array<std::uint8_t, 4>{0, 0, 0, 0}};
constinit const Address LocalHostIPv6{std::array<std::uint8_t, 16>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}};
constinit const Address AnyIPv6{std::array<std::uint8_t, 16>{}};
// The shared string is allocated at run time, so this one cannot be constinit like the others.
const Address LocalHostDomain = DomainAddress("localhost");

}  // namespace zerran::common::net
