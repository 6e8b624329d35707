#pragma once
// Broken invariants of this package (a caller that did not test an address's family first) end
// the process: going on would hand wrong bytes to the wire.
#include <cstdio>
#include <cstdlib>

namespace zerran::common::net::detail {

[[noreturn]] inline void Fatal(const char* what) {
  std::fprintf(stderr, "fatal: %s\n", what);
  std::abort();
}

}  // namespace zerran::common::net::detail
