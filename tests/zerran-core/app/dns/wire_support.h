#pragma once
// DNS messages written out byte by byte, as RFC 1035 lays them out, for tests that must not
// trust the codec they test.
#include <cstdint>
#include <string>
#include <vector>

namespace zerran::app::dns::testing {

using Bytes = std::vector<std::uint8_t>;

inline void Put16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v & 0xff));
}
inline void Put32(Bytes& b, std::uint32_t v) {
  Put16(b, static_cast<std::uint16_t>(v >> 16));
  Put16(b, static_cast<std::uint16_t>(v & 0xffff));
}
inline void PutName(Bytes& b, const std::string& dotted) {
  std::size_t start = 0;
  while (start < dotted.size()) {
    const auto dot = dotted.find('.', start);
    const auto end = dot == std::string::npos ? dotted.size() : dot;
    b.push_back(static_cast<std::uint8_t>(end - start));
    b.insert(b.end(), dotted.begin() + static_cast<long>(start), dotted.begin() + static_cast<long>(end));
    start = end + 1;
  }
  b.push_back(0);
}

struct Answer {
  std::uint16_t type;
  std::uint32_t ttl;
  Bytes rdata;
};

// A response to a question (by default "example.test" type A): header, the question, and answers
// whose owner points back at the question's name.
inline Bytes ResponseWire(std::uint16_t id, std::uint16_t flags, const std::vector<Answer>& answers,
                          const std::string& name = "example.test", std::uint16_t qtype = 1) {
  Bytes b;
  Put16(b, id);
  Put16(b, flags);
  Put16(b, 1);
  Put16(b, static_cast<std::uint16_t>(answers.size()));
  Put16(b, 0);
  Put16(b, 0);
  PutName(b, name);
  Put16(b, qtype);
  Put16(b, 1);
  for (const auto& a : answers) {
    Put16(b, 0xc00c);
    Put16(b, a.type);
    Put16(b, 1);
    Put32(b, a.ttl);
    Put16(b, static_cast<std::uint16_t>(a.rdata.size()));
    b.insert(b.end(), a.rdata.begin(), a.rdata.end());
  }
  return b;
}

constexpr std::uint16_t kResponse = 0x8000;
constexpr std::uint16_t kRecursion = 0x0180;  // RD and RA
constexpr std::uint16_t kTruncated = 0x0200;

}  // namespace zerran::app::dns::testing
