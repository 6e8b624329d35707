#!/usr/bin/env bash
# Builds the geo loader benchmark in an optimised tree and prints its table:
# build time and peak memory of "standard" and "memconservative" side by side.
#   scripts/bench-geodata.sh [runs per cell]      (BUILD_DIR overrides build/bench)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build/bench}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZERRAN_BENCH=ON >/dev/null
cmake --build "$build" --target zerran-geodata-bench -j2 >/dev/null
exec "$build/bench/zerran-geodata-bench" "${1:-3}"
