#!/usr/bin/env bash
# Routing with the geo data files the build makes, each figure against its baseline of the same run:
#   - decisions of the desktop template's rules: the router against a naive scan of the same rules;
#   - the built router's memory per domain beyond the domain's text, with both geo loaders;
#   - cached lookups per second of the DNS application against uncached ones.
#   scripts/bench-routing.sh      (BUILD_DIR overrides build/bench)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build/bench}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZERRAN_BENCH=ON >/dev/null
cmake --build "$build" --target zerran-geodata-files zerran-template-routing-bench zerran-geodata-bench \
  zerran-dns-cache-bench -j2 >/dev/null
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
"$build/bench/zerran-template-routing-bench" "$build/geodata"
echo
"$build/bench/zerran-geodata-bench" --real "$build/geodata" 3
echo
"$build/bench/zerran-dns-cache-bench"
