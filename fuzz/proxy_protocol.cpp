// The PROXY protocol header parser on arbitrary bytes. Checked: a parsed header lies within the
// input and within the protocol's limits, parsing exactly its bytes gives the same header, every
// shorter cut only asks for more, and an input long enough for any header is always decided.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "zerran-core/transport/internet/proxyproto/parser.h"

namespace {

using namespace zerran::transport::internet::proxyproto;

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "check failed: %s\n", what);
  std::abort();
}

bool NeedsMore(std::span<const std::uint8_t> bytes) {
  auto r = Parse(bytes);
  return r && !r->has_value();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  auto r = Parse(input);
  if (!r) return 0;
  if (!r->has_value()) {
    Check(size < kMaxV2Length, "an input of the largest header's size is decided");
    if (size > 0) Check(NeedsMore(input.first(size / 2)), "a cut of an unfinished header asks for more");
    return 0;
  }
  const Parsed& parsed = **r;
  Check(parsed.length > 0 && parsed.length <= size, "header within the input");
  Check(parsed.header.version == 1 ? parsed.length <= kMaxV1Length : parsed.length <= kMaxV2Length,
        "header within the protocol's limit");
  Check(parsed.header.source.has_value() == parsed.header.destination.has_value(), "addresses come in pairs");
  auto exact = Parse(input.first(parsed.length));
  Check(exact && exact->has_value() && (*exact)->header == parsed.header && (*exact)->length == parsed.length,
        "the header's own bytes give the same header");
  Check(NeedsMore(input.first(parsed.length - 1)), "one byte short asks for more");
  Check(NeedsMore(input.first(parsed.length / 2)), "half a header asks for more");
  return 0;
}
