#!/usr/bin/env bash
# Installs what is missing, builds, and runs the tests: the plain build runs everything; the
# AddressSanitizer/UndefinedBehaviorSanitizer build runs them all again; the ThreadSanitizer build
# runs the tests of the concurrent pieces and the engine's integration tests.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh

jobs=$(nproc)

build() {  # preset, targets...
  local preset=$1; shift
  cmake --preset "$preset" -DZERRAN_WERROR=ON >/dev/null
  cmake --build --preset "$preset" -j "$jobs" ${1:+--target "$@"}
}

status=0
build default
ctest --test-dir build/default -LE desktop -j "$jobs" --output-on-failure || status=1

# The real Linux desktop (tray over StatusNotifierItem and dbusmenu, keyring, gsettings): a virtual
# display, a private session bus, and a home of its own that the bus's services inherit.
desktop_home=$(mktemp -d)
HOME=$desktop_home XDG_CONFIG_HOME=$desktop_home/.config NO_AT_BRIDGE=1 \
  xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- \
  ctest --test-dir build/default -L desktop --output-on-failure || status=1
rm -rf "$desktop_home"

# The Windows platform backend: built with mingw-w64, its checks run under wine64.
./scripts/windows-check.sh || status=1

build asan
# Every test program runs with the leak check: engines end every coroutine they started when they
# close, and tests that drive one piece alone end what it started before they finish.
# The browser tests (label browser) spend their time in the browser, which is not instrumented:
# the plain build runs them, and the thread sanitizer build the launcher and the app window.
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/asan -LE 'browser|desktop' -j "$jobs" --output-on-failure || status=1

# Only what runs across threads needs the thread sanitizer.
tsan_tests=$(./scripts/tsan-tests.sh)
build tsan $tsan_tests
# The thread sanitizer slows the data path tenfold: the load test keeps its 500 tunnels but sends
# 64 KiB through each.
ZERRAN_LOAD_BYTES=65536 TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir build/tsan -R "^($(echo $tsan_tests | tr ' ' '|'))\$" -j "$jobs" --output-on-failure || status=1

exit $status
