// The name server response decoder on arbitrary bytes. Checked: a decoded response's addresses are
// 4 or 16 bytes, and a failure has a text.
#include <cstdint>
#include <span>

#include "zerran-core/app/dns/message.h"

#include "support.h"

using zerran::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto got = zerran::app::dns::ParseResponse(std::span<const std::uint8_t>(data, size));
  if (got) {
    for (const auto& a : got->answers) Check(a.ip.size() == 4 || a.ip.size() == 16, "an address is 4 or 16 bytes");
  } else {
    Check(!got.error().Text().empty(), "a failure has a text");
  }
  return 0;
}
