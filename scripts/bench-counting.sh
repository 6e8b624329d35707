#!/usr/bin/env bash
# Builds the counting benchmark in an optimised tree and prints the plain and counted copy times
# with their ratio.   scripts/bench-counting.sh      (BUILD_DIR overrides build/bench)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build/bench}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZERRAN_BENCH=ON >/dev/null
cmake --build "$build" --target zerran-counting-bench -j2 >/dev/null
exec "$build/bench/zerran-counting-bench" "$@"
