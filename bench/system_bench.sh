# shellcheck shell=bash
# Sourced by the whole-system benchmark scripts (scripts/bench-tunnel.sh, bench-requests.sh,
# bench-idle-memory.sh, ...): baseline tools, builds, background processes and small measurements.
# Everything listens on 127.0.0.1 only; every process started here is ended on exit.
#
# Environment: BUILD_DIR (engine tree, default build/default), BENCH_BUILD_DIR (helper tree,
# default build/bench), ZERRAN_BIN (an engine binary to measure instead of building one),
# BENCH_PORT_BASE (first of the fixed loopback ports used, default 21400).

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
engine_build="${BUILD_DIR:-$root/build/default}"
helper_build="${BENCH_BUILD_DIR:-$root/build/bench}"
port_base="${BENCH_PORT_BASE:-21400}"
work="$(mktemp -d /tmp/zerran-bench.XXXXXX)"
chmod 755 "$work"
pids=()

cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

die() {
  echo "error: $*" >&2
  exit 1
}

# Installs the named Debian packages that are missing. A service a package starts by itself is
# stopped again: the benchmarks run their own instances on their own ports and configurations.
need_packages() {
  local p missing=()
  for p in "$@"; do
    [[ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)" == "install ok installed" ]] || missing+=("$p")
  done
  [[ ${#missing[@]} -eq 0 ]] && return 0
  local sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  echo "installing: ${missing[*]}" >&2
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq >&2
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
  if command -v systemctl >/dev/null && systemctl is-system-running >/dev/null 2>&1; then
    for p in "${missing[@]}"; do "${sudo_cmd[@]}" systemctl stop "$p" >/dev/null 2>&1 || true; done
  fi
}

# Builds the engine (RelWithDebInfo, the main tree) and sets $zerran to the binary to measure.
build_engine() {
  if [[ -n "${ZERRAN_BIN:-}" ]]; then
    zerran="$ZERRAN_BIN"
  else
    export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true
    cmake -S "$root" -B "$engine_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$engine_build" --target zerran -j2 >/dev/null
    zerran="$engine_build/zerran-core/zerran"
  fi
  "$zerran" version >/dev/null 2>"$work/version.err" ||
    die "$zerran cannot start: $(head -c 300 "$work/version.err")"
}

# Builds the named helper targets of bench/ in the optimised helper tree.
build_helpers() {
  export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true
  cmake -S "$root" -B "$helper_build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZERRAN_BENCH=ON >/dev/null
  cmake --build "$helper_build" --target "$@" -j2 >/dev/null
}

# port N: the N-th fixed port of this run (below the ephemeral range, so tunnels never take it).
port() { echo $((port_base + $1)); }

listening() {
  local hex
  hex=$(printf '%04X' "$1")
  grep -q ":$hex 00000000:0000 0A" /proc/net/tcp
}

# start NAME COMMAND...: runs COMMAND in the background, output in $work/NAME.log; sets $last_pid.
start() {
  local name="$1"
  shift
  "$@" >"$work/$name.log" 2>&1 &
  last_pid=$!
  pids+=("$last_pid")
}

# wait_listening PORT PID NAME: until something listens on PORT, failing if PID has died.
wait_listening() {
  local i
  for ((i = 0; i < 200; i++)); do
    listening "$1" && return 0
    kill -0 "$2" 2>/dev/null || die "$3 exited: $(tail -c 600 "$work/$3.log")"
    sleep 0.05
  done
  die "$3 is not listening on $1 after 10 s: $(tail -c 600 "$work/$3.log")"
}

# stop PID: ends one process started here and waits for it.
stop() {
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

require_free() {
  local p
  for p in "$@"; do
    ! listening "$p" || die "port $p is taken; set BENCH_PORT_BASE to another free range"
  done
}

# Writes an engine configuration with one HTTP inbound on 127.0.0.1:PORT and a direct outbound.
# No access log: the baselines write none either.
engine_config() {  # http port, file [, socks port]
  local socks=""
  [[ -n "${3:-}" ]] && socks=", { \"tag\": \"socks\", \"listen\": \"127.0.0.1\", \"port\": $3, \"protocol\": \"socks\" }"
  cat >"$2" <<EOF
{
  "log": { "access": "none", "loglevel": "warning" },
  "inbounds": [ { "tag": "http", "listen": "127.0.0.1", "port": $1, "protocol": "http" }$socks ],
  "outbounds": [ { "tag": "direct", "protocol": "freedom", "settings": {} } ]
}
EOF
}

# CPU seconds (user + system, all threads) a process has used so far.
cpu_seconds() {
  awk -v hz="$(getconf CLK_TCK)" '{ sub(/^.*\) /, ""); print ($12 + $13) / hz }' "/proc/$1/stat"
}

rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }

# median of the numbers given as arguments
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# ratio A B, two decimals; "n/a" when B is zero or missing
# CPU seconds of all the given processes together.
cpu_of() {
  local pid total=0
  for pid in "$@"; do total=$(awk -v a="$total" -v b="$(cpu_seconds "$pid")" 'BEGIN { print a + b }'); done
  echo "$total"
}

# iperf_run PORT SECONDS: one iperf3 upload through 127.0.0.1:PORT; prints "<bits per second>
# <bytes received>".
iperf_run() {
  iperf3 -c 127.0.0.1 -p "$1" -t "$2" -J >"$work/run.json" 2>&1 || true
  python3 - "$work/run.json" <<'EOF'
import json, sys
try:
    d = json.load(open(sys.argv[1]))
    s = d["end"]["sum_received"]
    print(s["bits_per_second"], s["bytes"])
except Exception:
    sys.exit("iperf3 run failed: " + open(sys.argv[1]).read()[-400:])
EOF
}

# percentile P FILE...: the P-th percentile (nearest rank) of all numbers (µs) in the files, in ms.
percentile() {
  local p=$1
  shift
  cat "$@" | sort -g | awk -v p="$p" '{ v[NR] = $1 } END { i = int((p / 100) * NR + 0.999999); if (i < 1) i = 1; printf "%.3f", v[i] / 1000 }'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b + 0 == 0) print "n/a"; else printf "%.3g", a / b }'; }

# hold_idle PORT SINK COUNT MODE: opens COUNT idle tunnels through the proxy on PORT to the sink
# port of bench/idle_tunnels.py (MODE "connect" for an HTTP proxy, "socks" for a SOCKS 5 one,
# "plain" for a TCP forward) and keeps them open until release_idle. True once every tunnel is open (and 2 s have passed for the
# proxy to settle); false otherwise, with the holder's last words in $hold_failure.
hold_idle() {
  local k
  mkfifo "$work/hold.in"
  python3 "$root/bench/idle_tunnels.py" hold "$1" "$2" "$3" "$4" <"$work/hold.in" >"$work/hold.log" 2>&1 &
  holder_pid=$!
  pids+=("$holder_pid")
  # The holder keeps its tunnels until its standard input closes.
  exec 3>"$work/hold.in"
  for ((k = 0; k < 1200; k++)); do
    grep -q '^open\|^failed' "$work/hold.log" 2>/dev/null && break
    kill -0 "$holder_pid" 2>/dev/null || break
    sleep 0.1
  done
  if grep -q '^open' "$work/hold.log"; then
    sleep 2
    return 0
  fi
  hold_failure="failed $(tail -c 300 "$work/hold.log" | tr '\n' ' ')"
  return 1
}

release_idle() {
  exec 3>&-
  stop "$holder_pid"
  rm -f "$work/hold.in"
}
