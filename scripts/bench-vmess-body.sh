#!/usr/bin/env bash
# Builds the VMess body codec micro-benchmark in an optimised tree and runs it: sealing and opening
# 1 MiB through AES-128-GCM (masked lengths, padding) and ChaCha20-Poly1305 next to a plain copy.
#   scripts/bench-vmess-body.sh [benchmark flags]      (BUILD_DIR overrides build/bench)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build/bench}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZERRAN_BENCH=ON >/dev/null
cmake --build "$build" --target zerran-vmess-body-bench -j2 >/dev/null
exec "$build/bench/zerran-vmess-body-bench" "$@"
