#!/usr/bin/env bash
# Multiplexing against one VMess connection per request, in the same run: two client engines
# (HTTP inbound -> VMess outbound "aes-128-gcm", one with mux enabled) in front of one server
# engine (VMess inbound -> direct), all on 127.0.0.1, measured in alternating rounds. Prints
# markdown tables with the mux figures as ratios of the plain ones:
#   1. set-up latency of a new stream: connect and CONNECT until one byte is back from a local echo
#      server, sequential connections; with mux each is a new session over the open connection;
#   2. aggregate throughput of 8 concurrent bulk uploads (iperf3 -P 8 through a CONNECT forwarder);
#   3. resident memory per idle stream: RSS of a fresh client and server engine with COUNT idle
#      tunnels open to a sink that never sends, minus their RSS before, divided by COUNT.
#   scripts/bench-mux.sh [seconds per run] [rounds] [connections] [idle count]   (defaults 5 3 600 500)
set -euo pipefail
# shellcheck source=../bench/system_bench.sh
source "$(dirname "$0")/../bench/system_bench.sh"
secs="${1:-5}"
rounds="${2:-3}"
conns="${3:-600}"
idle="${4:-500}"

need_packages iperf3 python3
build_engine
build_helpers zerran-connect-forward zerran-connect-latency
forward="$helper_build/bench/zerran-connect-forward"
latency="$helper_build/bench/zerran-connect-latency"
holder="$root/bench/idle_tunnels.py"

# Ports 70..79 of the run's range: clear of those the other benchmark scripts use.
iperf_port=$(port 70)
echo_port=$(port 71)
sink_port=$(port 72)
vmess_port=$(port 73)
plain_port=$(port 74)   # client engine, one VMess connection per request
mux_port=$(port 75)     # client engine, mux
fwd_plain=$(port 76)
fwd_mux=$(port 77)
idle_vmess_port=$(port 78)
idle_http_port=$(port 79)
require_free "$iperf_port" "$echo_port" "$sink_port" "$vmess_port" "$plain_port" "$mux_port" "$fwd_plain" "$fwd_mux" \
  "$idle_vmess_port" "$idle_http_port"

id=$(python3 -c 'import uuid; print(uuid.uuid4())')
cat >"$work/server.json" <<EOF
{
  "log": { "access": "none", "loglevel": "warning" },
  "inbounds": [ { "tag": "vmess", "listen": "127.0.0.1", "port": $vmess_port, "protocol": "vmess",
    "settings": { "clients": [ { "id": "$id", "alterId": 0, "email": "bench@local", "level": 0 } ] } } ],
  "outbounds": [ { "tag": "direct", "protocol": "freedom", "settings": {} } ]
}
EOF
client_config() {  # http port, mux object or "", file
  cat >"$3" <<EOF
{
  "log": { "access": "none", "loglevel": "warning" },
  "inbounds": [ { "tag": "http", "listen": "127.0.0.1", "port": $1, "protocol": "http" } ],
  "outbounds": [ { "tag": "proxy", "protocol": "vmess",
    "settings": { "vnext": [ { "address": "127.0.0.1", "port": $vmess_port,
      "users": [ { "id": "$id", "alterId": 0, "security": "aes-128-gcm" } ] } ] }$2 } ]
}
EOF
}
client_config "$plain_port" "" "$work/plain.json"
client_config "$mux_port" ', "mux": { "enabled": true, "concurrency": 1024 }' "$work/mux.json"
# The idle measurement's own pair of engines, started fresh for each figure.
sed "s/\"port\": $vmess_port/\"port\": $idle_vmess_port/" "$work/server.json" >"$work/idle-server.json"
vmess_port=$idle_vmess_port client_config "$idle_http_port" "" "$work/idle-0.json"
vmess_port=$idle_vmess_port client_config "$idle_http_port" ', "mux": { "enabled": true, "concurrency": 1024 }' \
  "$work/idle-1.json"

start iperf3-server iperf3 -s -B 127.0.0.1 -p "$iperf_port"
wait_listening "$iperf_port" "$last_pid" iperf3-server
start echo "$latency" echo "$echo_port"
wait_listening "$echo_port" "$last_pid" echo
start sink python3 "$holder" sink "$sink_port"
wait_listening "$sink_port" "$last_pid" sink

start zerran-server "$zerran" run -c "$work/server.json"
server_pid=$last_pid
wait_listening "$vmess_port" "$server_pid" zerran-server
start zerran-plain "$zerran" run -c "$work/plain.json"
plain_pid=$last_pid
wait_listening "$plain_port" "$plain_pid" zerran-plain
start zerran-mux "$zerran" run -c "$work/mux.json"
mux_pid=$last_pid
wait_listening "$mux_port" "$mux_pid" zerran-mux

start fwd-plain "$forward" "$fwd_plain" "127.0.0.1:$iperf_port" "127.0.0.1:$plain_port"
wait_listening "$fwd_plain" "$last_pid" fwd-plain
start fwd-mux "$forward" "$fwd_mux" "127.0.0.1:$iperf_port" "127.0.0.1:$mux_port"
wait_listening "$fwd_mux" "$last_pid" fwd-mux

labels=("one VMess connection per stream" "mux, streams over one VMess connection")
http_ports=("$plain_port" "$mux_port")
bulk_ports=("$fwd_plain" "$fwd_mux")

# The mux client opens its connection with a first stream, so every measured one is a new session.
"$latency" measure 1 "$work/warm.txt" "127.0.0.1:$echo_port" "127.0.0.1:$mux_port" 2>/dev/null || true

# idle_rss I: sets $result to the RSS growth (KiB, client + server engine) with $idle idle streams
# held through chain I, or "failed <reason>". Both engines are fresh: memory an engine freed earlier
# stays in its heap and would hide the growth.
idle_rss() {
  local i=$1 before after s_pid c_pid
  start idle-server "$zerran" run -c "$work/idle-server.json"
  s_pid=$last_pid
  wait_listening "$idle_vmess_port" "$s_pid" idle-server
  start idle-client "$zerran" run -c "$work/idle-${i}.json"
  c_pid=$last_pid
  wait_listening "$idle_http_port" "$c_pid" idle-client
  sleep 1
  before=$(($(rss_kib "$c_pid") + $(rss_kib "$s_pid")))
  if hold_idle "$idle_http_port" "$sink_port" "$idle" connect; then
    after=$(($(rss_kib "$c_pid") + $(rss_kib "$s_pid")))
    result=$((after - before))
  else
    result=$hold_failure
  fi
  release_idle
  stop "$c_pid"
  stop "$s_pid"
}

declare -A rates per_stream
for ((r = 0; r < rounds; r++)); do
  share=$((conns / rounds + (r < conns % rounds ? 1 : 0)))
  for i in "${!labels[@]}"; do
    "$latency" measure "$share" "$work/latency-$i-$r.txt" "127.0.0.1:$echo_port" "127.0.0.1:${http_ports[$i]}" \
      2>"$work/latency.err" || die "${labels[$i]}: latency run failed: $(cat "$work/latency.err")"
    iperf3 -c 127.0.0.1 -p "${bulk_ports[$i]}" -t "$secs" -P 8 -J >"$work/run.json" 2>&1 || true
    bps=$(python3 - "$work/run.json" <<'EOF'
import json, sys
try:
    print(json.load(open(sys.argv[1]))["end"]["sum_received"]["bits_per_second"])
except Exception:
    sys.exit("iperf3 run failed: " + open(sys.argv[1]).read()[-400:])
EOF
) || die "${labels[$i]}: no throughput result"
    rates[$i]+="$bps "
    idle_rss "$i"
    [[ "$result" == failed* ]] && die "${labels[$i]}: idle streams: $result"
    per_stream[$i]+="$(awk -v v="$result" -v n="$idle" 'BEGIN { print v / n }') "
  done
done

declare -A lat_med lat_p90 gbps kib
for i in "${!labels[@]}"; do
  files=("$work"/latency-"$i"-*.txt)
  lat_med[$i]=$(percentile 50 "${files[@]}")
  lat_p90[$i]=$(percentile 90 "${files[@]}")
  # shellcheck disable=SC2086
  gbps[$i]=$(awk -v v="$(median ${rates[$i]})" 'BEGIN { printf "%.2f", v / 1e9 }')
  # shellcheck disable=SC2086
  kib[$i]=$(awk -v v="$(median ${per_stream[$i]})" 'BEGIN { printf "%.2f", v }')
done

echo
echo "Same run, $rounds alternating rounds; mux / plain is the ratio of the two rows."
echo
echo "| figure | one VMess connection per stream | mux | mux / plain |"
echo "|---|---:|---:|---:|"
echo "| new stream set-up, median ms ($conns sequential) | ${lat_med[0]} | ${lat_med[1]} | $(ratio "${lat_med[1]}" "${lat_med[0]}") |"
echo "| new stream set-up, p90 ms | ${lat_p90[0]} | ${lat_p90[1]} | $(ratio "${lat_p90[1]}" "${lat_p90[0]}") |"
echo "| 8 concurrent bulk uploads, Gbit/s ($secs s, median) | ${gbps[0]} | ${gbps[1]} | $(ratio "${gbps[1]}" "${gbps[0]}") |"
echo "| idle stream, KiB of both engines ($idle held, median) | ${kib[0]} | ${kib[1]} | $(ratio "${kib[1]}" "${kib[0]}") |"
echo
echo "Machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at the end."
