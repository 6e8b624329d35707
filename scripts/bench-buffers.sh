#!/usr/bin/env bash
# Builds the buffer and pipe micro-benchmark in an optimised tree, runs it, and prints the two
# ratios it stands for: a pipe between coroutines on two threads against memcpy (target at least
# 0.25), and pooled Buffers against malloc/free of 2048 bytes from 1 to 4 threads (target above 1).
#   scripts/bench-buffers.sh      (BUILD_DIR overrides build/bench)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build/bench}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZERRAN_BENCH=ON >/dev/null
cmake --build "$build" --target zerran-buffer-pipe-bench -j2 >/dev/null
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$build/bench/zerran-buffer-pipe-bench" --benchmark_format=json >"$out"
python3 - "$out" <<'PYEOF'
import json, sys
runs = {b["name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
def rate(prefix, key):
    return next(b[key] for n, b in runs.items() if n.startswith(prefix))
memcpy = rate("BM_MemcpyPieces", "bytes_per_second")
pipe = rate("BM_PipeAcrossThreads/524288/1/", "bytes_per_second")
batched = rate("BM_PipeAcrossThreads/524288/16/", "bytes_per_second")
ring = rate("BM_SpinningRingAcrossThreads/", "bytes_per_second")
print("| path | GiB/s | vs memcpy |\n|---|---:|---:|")
print(f"| memcpy in 2048-byte pieces | {memcpy / 2**30:.2f} | 1 |")
print(f"| pipe, two threads, 2048-byte Buffers, one per write | {pipe / 2**30:.2f} | {pipe / memcpy:.3f} |")
print(f"| pipe, two threads, 2048-byte Buffers, 16 per write | {batched / 2**30:.2f} | {batched / memcpy:.3f} |")
print(f"| ceiling: two threads polling a ring of 2048-byte slots, never sleeping | {ring / 2**30:.2f} | {ring / memcpy:.3f} |")
for name, r in (("one per write", pipe), ("16 per write", batched)):
    print(f"\nTarget pipe >= 0.25 x memcpy, {name}: {'met' if r >= 0.25 * memcpy else 'missed'}", end="")
print(f"\nThe pipe with 16 per write reaches {batched / ring:.2f} of the polling ring, which itself is"
      f" {ring / memcpy:.3f} x memcpy.\n")
print("| threads | Buffer take+release (M/s per thread) | malloc+free (M/s per thread) | ratio |\n|---:|---:|---:|---:|")
for threads in (1, 2, 4):
    pool = runs[f"BM_BufferPool/threads:{threads}"]["items_per_second"] / threads
    malloc = runs[f"BM_Malloc/threads:{threads}"]["items_per_second"] / threads
    print(f"| {threads} | {pool / 1e6:.1f} | {malloc / 1e6:.1f} | {pool / malloc:.2f} |")
PYEOF
