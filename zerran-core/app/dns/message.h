#pragma once
// The classic name server's messages: an A or AAAA query with an optional client subnet (EDNS0),
// and the parts of a response a lookup needs. Encoding and decoding are the ldns library's.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zerran-core/common/errors/errors.h"
#include "zerran-core/common/net/address.h"

namespace zerran::app::dns {

enum class QueryType : std::uint16_t { A = 1, AAAA = 28 };

struct Query {
  std::uint16_t id = 0;
  std::string domain;  // with or without the final "."
  QueryType type = QueryType::A;
  // Sent as the client subnet option: an IPv4 address cut to /24, an IPv6 one to /96.
  std::optional<common::net::IP> client_ip;
};

// The query in wire form, recursion desired, class IN. With a client IP, an OPT record announces
// a UDP payload of 1350 bytes with the DNSSEC-OK flag and carries the subnet option.
Result<std::string> PackQuery(const Query& query);

struct AnswerRecord {
  common::net::IP ip;  // 4 or 16 bytes
  std::uint32_t ttl = 0;
};

struct Response {
  std::uint16_t id = 0;
  std::uint16_t rcode = 0;  // with the extended bits of an OPT record
  bool truncated = false;
  std::vector<AnswerRecord> answers;  // the A and AAAA records of the answer section
};

// Any byte string: a malformed message fails with "malformed DNS response: " + the reason; a
// message that is not a response fails too.
Result<Response> ParseResponse(std::span<const std::uint8_t> wire);

}  // namespace zerran::app::dns
