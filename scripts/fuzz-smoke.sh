#!/usr/bin/env bash
# Builds the fuzz targets (fuzz/*.cpp) with clang in build/fuzz and runs each for a short while:
# FUZZ_SECONDS per target, 20 by default. New inputs go to build/fuzz/corpus/<target>, crashes to
# build/fuzz/artifacts/. Exits non-zero when any target failed.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-20}

cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DZERRAN_FUZZ=ON >/dev/null

names=()
for src in fuzz/*.cpp; do names+=("$(basename "$src" .cpp)"); done
cmake --build build/fuzz -j "$(nproc)" --target "${names[@]/#/fuzz-}"

status=0
mkdir -p build/fuzz/artifacts
for name in "${names[@]}"; do
  mkdir -p "build/fuzz/corpus/$name"
  seeds=()
  [[ -d "fuzz/corpus/$name" ]] && seeds=("fuzz/corpus/$name")
  echo "fuzzing $name for ${seconds}s"
  if ! "build/fuzz/fuzz/fuzz-$name" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="build/fuzz/artifacts/$name-" "build/fuzz/corpus/$name" "${seeds[@]}" \
      >"build/fuzz/$name.log" 2>&1; then
    echo "fuzz target $name failed; see build/fuzz/$name.log"
    tail -n 40 "build/fuzz/$name.log"
    status=1
  fi
done
exit $status
