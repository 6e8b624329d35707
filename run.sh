#!/usr/bin/env bash
# The main job: builds the engine and runs its command-line program.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true
cmake --preset default >/dev/null
cmake --build --preset default --target zerran
exec ./build/default/zerran-core/zerran version
