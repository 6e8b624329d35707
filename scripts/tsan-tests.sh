#!/usr/bin/env bash
# The test executables whose code runs across threads (pipes, timers, tasks, logging).
# Names follow the folders of tests/: tests/zerran-core/transport/pipe -> zerran-core.transport.pipe.
cd "$(dirname "$0")/../tests" || exit 1
for d in zerran-core/common/signal zerran-core/common/task zerran-core/transport/pipe zerran-core/common/log; do
  [[ -d $d ]] && echo "${d//\//.}"
done
