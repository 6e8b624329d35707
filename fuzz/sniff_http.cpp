// The HTTP sniffer and the host parser on arbitrary bytes. Checked: a sniffed host is non-empty,
// lower case, reads back to the same text through ParseAddress (the dispatcher replaces the target
// with that address), and failures are either "need more" or an error with a text.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "zerran-core/common/net/address.h"
#include "zerran-core/common/protocol/http/host.h"
#include "zerran-core/common/protocol/http/sniff.h"

namespace {

using namespace zerran::common;

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "check failed: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> in(data, size);
  auto got = protocol::http::SniffHTTP(in);
  if (got) {
    const std::string domain = got->Domain();
    Check(!domain.empty(), "a sniffed host is not empty");
    Check(got->Protocol() == "http1", "a sniffed request is HTTP/1");
    Check(std::none_of(domain.begin(), domain.end(), [](char c) { return std::isupper(static_cast<unsigned char>(c)); }),
          "a sniffed host is lower case");
    Check(net::ParseAddress(domain).String() == domain, "a sniffed host reads back to itself");
  } else if (!errors::Is(got.error(), errors::Errc::no_clue)) {
    Check(!got.error().Text().empty(), "a failure has a text");
  }

  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto dest = protocol::http::ParseHost(text, 80);
  if (dest) Check(dest->network == net::Network::TCP, "a parsed host is a TCP destination");
  return 0;
}
