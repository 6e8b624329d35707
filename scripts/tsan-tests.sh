#!/usr/bin/env bash
# The test executables whose code runs across threads (pipes, timers, tasks, logging, counters,
# the web UI's request threads, name lookups on the resolver threads and the test's name server,
# and the TLS handshakes of every engine thread that share one client session cache and one
# on-demand certificate list per configuration).
# The control API (and its integration test) is left out: the system's gRPC libraries are not built for the thread sanitizer,
# so it cannot see their locking and reports their own threads' work as races.
# Names follow the folders of tests/: tests/zerran-core/transport/pipe -> zerran-core.transport.pipe.
cd "$(dirname "$0")/../tests" || exit 1
for d in zerran-core/common/signal zerran-core/common/task zerran-core/transport/pipe zerran-core/common/log zerran-core/app/stats \
  zerran-core/app/dns zerran-core/app/router zerran-core/proxy/socks zerran-core/common/mux zerran-core/transport/internet \
  integration/engine integration/vmess integration/mux orbalin/pkg/gui orbalin/platform orbalin/shell \
  orbalin/pkg/store; do
  [[ -d $d ]] && echo "${d//\//.}"
done
# The launcher's session runs across its read loop, its callers and its page-function calls (so
# does the app window above); its program is tavora-tests, as the library holds the folder's name.
[[ -d tavora ]] && echo tavora-tests
