#!/usr/bin/env bash
# The main job: builds the engine and runs it with the example configuration: an HTTP proxy on
# 127.0.0.1:2081 that sends everything out directly, with traffic statistics and the control API
# on 127.0.0.1:10096. Stop it with Ctrl-C.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target zerran
cat <<'USAGE'
Starting the engine with examples/http-direct.json.
  Proxy:       curl -x http://127.0.0.1:2081 http://example.org/
  Statistics:  gRPC service zerran.core.app.stats.command.StatsService on 127.0.0.1:10096
               (counters "inbound>>>http>>>traffic>>>uplink", "outbound>>>direct>>>traffic>>>downlink", ...)
USAGE
exec ./build/default/zerran-core/zerran run -c examples/http-direct.json
