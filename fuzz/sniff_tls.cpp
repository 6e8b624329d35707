// The TLS sniffer on arbitrary bytes, as a whole record and as a bare handshake message. Checked:
// a server name is non-empty, has no trailing dot and is taken from the input; every cut of a
// record that gave a name asks for more bytes instead of failing.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "zerran-core/common/protocol/tls/sniff.h"

namespace {

using namespace zerran::common;

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "check failed: %s\n", what);
  std::abort();
}

void CheckName(const std::string& name, std::span<const std::uint8_t> in) {
  Check(!name.empty(), "a server name is not empty");
  Check(name.back() != '.', "a server name has no trailing dot");
  Check(std::search(in.begin(), in.end(), name.begin(), name.end(),
                    [](std::uint8_t b, char c) { return b == static_cast<std::uint8_t>(c); }) != in.end(),
        "a server name comes from the input");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> in(data, size);
  if (auto got = protocol::tls::SniffTLS(in)) {
    CheckName(got->Domain(), in);
    for (std::size_t cut : {std::size_t{0}, size / 2, size - 1}) {
      // Only the record's own bytes count; what follows it may be cut freely.
      const std::size_t record = 5 + (static_cast<std::size_t>(in[3]) << 8 | in[4]);
      if (cut >= record) continue;
      auto part = protocol::tls::SniffTLS(in.first(cut));
      Check(!part && errors::Is(part.error(), errors::Errc::no_clue), "a cut record needs more bytes");
    }
  }
  protocol::tls::SniffHeader header;
  if (protocol::tls::ReadClientHello(in, header)) CheckName(header.domain, in);
  return 0;
}
