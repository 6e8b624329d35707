#!/usr/bin/env bash
# Bulk throughput of one HTTP CONNECT tunnel and one SOCKS 5 tunnel through the engine (HTTP and
# SOCKS inbounds -> direct outbound), against a TCP-mode load balancer doing the same forward and a direct loopback run, all measured
# in this run, in alternating rounds. Prints a markdown table.
#   scripts/bench-tunnel.sh [seconds per run] [rounds]      (defaults 5 and 3)
# The load tool cannot speak CONNECT, so every proxied path starts at a splice(2) forwarder
# (bench/connect_forward.cpp) that opens the tunnel; the "forwarder only" row is that hop alone.
set -euo pipefail
# shellcheck source=../bench/system_bench.sh
source "$(dirname "$0")/../bench/system_bench.sh"
secs="${1:-5}"
rounds="${2:-3}"

need_packages iperf3 haproxy python3
build_engine
build_helpers zerran-connect-forward
forward="$helper_build/bench/zerran-connect-forward"

server_port=$(port 0)
engine_port=$(port 1)
balancer_port=$(port 2)
splice_port=$(port 7)
socks_port=$(port 8)
require_free "$server_port" "$engine_port" "$balancer_port" "$splice_port" "$(port 3)" "$(port 4)" \
  "$(port 5)" "$(port 6)" "$socks_port" "$(port 9)"

engine_config "$engine_port" "$work/engine.json" "$socks_port"
cat >"$work/haproxy.cfg" <<EOF
global
  maxconn 100
defaults
  mode tcp
  timeout connect 5s
  timeout client 60s
  timeout server 60s
frontend tunnel
  bind 127.0.0.1:$balancer_port
  default_backend sink
backend sink
  server iperf 127.0.0.1:$server_port
frontend tunnel-splice
  bind 127.0.0.1:$splice_port
  option splice-request
  option splice-response
  default_backend sink-splice
backend sink-splice
  option splice-request
  option splice-response
  server iperf 127.0.0.1:$server_port
EOF

start iperf3-server iperf3 -s -B 127.0.0.1 -p "$server_port"
wait_listening "$server_port" "$last_pid" iperf3-server
start haproxy haproxy -db -f "$work/haproxy.cfg"
balancer_pid=$last_pid
wait_listening "$balancer_port" "$balancer_pid" haproxy
start zerran "$zerran" run -c "$work/engine.json"
engine_pid=$last_pid
wait_listening "$engine_port" "$engine_pid" zerran

# Each path: label, port the load tool dials, process whose CPU time is charged to it.
labels=("direct loopback (limit)" "forwarder only" "load balancer, tcp mode" "load balancer, tcp mode + splice"
  "zerran, CONNECT -> direct" "zerran, SOCKS 5 -> direct")
ports=("$server_port" "$(port 3)" "$(port 4)" "$(port 6)" "$(port 5)" "$(port 9)")
charged=("" "" "$balancer_pid" "$balancer_pid" "$engine_pid" "$engine_pid")
start fwd-plain "$forward" "$(port 3)" "127.0.0.1:$server_port"
wait_listening "$(port 3)" "$last_pid" fwd-plain
start fwd-haproxy "$forward" "$(port 4)" "127.0.0.1:$balancer_port"
wait_listening "$(port 4)" "$last_pid" fwd-haproxy
start fwd-haproxy-splice "$forward" "$(port 6)" "127.0.0.1:$splice_port"
wait_listening "$(port 6)" "$last_pid" fwd-haproxy-splice
start fwd-zerran "$forward" "$(port 5)" "127.0.0.1:$server_port" "127.0.0.1:$engine_port"
wait_listening "$(port 5)" "$last_pid" fwd-zerran
start fwd-zerran-socks "$forward" "$(port 9)" "127.0.0.1:$server_port" "socks5://127.0.0.1:$socks_port"
wait_listening "$(port 9)" "$last_pid" fwd-zerran-socks

declare -A rates cpu_per_gib
for ((r = 0; r < rounds; r++)); do
  for i in "${!labels[@]}"; do
    pid="${charged[$i]}"
    [[ -n "$pid" ]] && c0=$(cpu_seconds "$pid")
    read -r bps bytes < <(iperf_run "${ports[$i]}" "$secs") || die "${labels[$i]}: no result"
    rates[$i]+="$bps "
    if [[ -n "$pid" ]]; then
      c1=$(cpu_seconds "$pid")
      cpu_per_gib[$i]+="$(awk -v a="$c0" -v b="$c1" -v n="$bytes" 'BEGIN { print (b - a) / (n / 1073741824) }') "
    fi
  done
done

declare -A gbps
for i in "${!labels[@]}"; do
  # shellcheck disable=SC2086
  gbps[$i]=$(awk -v v="$(median ${rates[$i]})" 'BEGIN { printf "%.2f", v / 1e9 }')
done

echo
echo "One tunnel, bulk upload with iperf3 ($secs s per run, median of $rounds alternating rounds)"
echo
echo "| path | Gbit/s | vs load balancer | vs direct | proxy CPU s per GiB |"
echo "|---|---:|---:|---:|---:|"
for i in "${!labels[@]}"; do
  cpu="-"
  # shellcheck disable=SC2086
  [[ -n "${cpu_per_gib[$i]:-}" ]] && cpu=$(awk -v v="$(median ${cpu_per_gib[$i]})" 'BEGIN { printf "%.3f", v }')
  echo "| ${labels[$i]} | ${gbps[$i]} | $(ratio "${gbps[$i]}" "${gbps[2]}") | $(ratio "${gbps[$i]}" "${gbps[0]}") | $cpu |"
done
echo
verdict() { awk -v a="$1" -v b="$2" 'BEGIN { print (b > 0 && a >= 0.9 * b) ? "met" : "missed" }'; }
echo "Target: at least 0.90 x the load balancer: $(verdict "${gbps[4]}" "${gbps[2]}") against its default relay" \
  "($(ratio "${gbps[4]}" "${gbps[2]}")), $(verdict "${gbps[4]}" "${gbps[3]}") against its splice relay" \
  "($(ratio "${gbps[4]}" "${gbps[3]}"))."
echo "Target: SOCKS 5 within 5 % of CONNECT: $(awk -v a="${gbps[5]}" -v b="${gbps[4]}" \
  'BEGIN { print (b > 0 && a >= 0.95 * b) ? "met" : "missed" }') ($(ratio "${gbps[5]}" "${gbps[4]}"))."
echo "Machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at the end."
