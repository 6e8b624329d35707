#!/usr/bin/env bash
# Resident memory a proxy spends on each idle tunnel: its RSS with COUNT tunnels open to a local
# sink that never sends, minus its RSS just before, divided by COUNT. The engine holds HTTP
# CONNECT tunnels (HTTP inbound -> direct outbound), and in a run of its own SOCKS 5 ones; the
# baselines are a forward proxy holding the same CONNECT tunnels and a TCP-mode load balancer
# holding plain forwards. Prints a markdown table.
#   scripts/bench-idle-memory.sh [count]      (default 10000, lowered to what the fd limit allows)
set -euo pipefail
# shellcheck source=../bench/system_bench.sh
source "$(dirname "$0")/../bench/system_bench.sh"

# Each tunnel costs a proxy two descriptors (client side and sink side); the soft limit is raised
# as far as the hard one goes, and the count lowered when even that is not enough.
ulimit -n "$(ulimit -Hn)"
fd_limit=$(ulimit -n)
count="${1:-10000}"
max_count=$(((fd_limit - 300) / 2 / 100 * 100))
count_note=""
if ((count > max_count)); then
  count_note="The descriptor limit here is $fd_limit (hard), and each tunnel takes two in the proxy:"
  count_note+=" $count tunnels do not fit, so $max_count were held."
  count=$max_count
fi

need_packages haproxy squid python3
build_engine
helper="$root/bench/idle_tunnels.py"

sink_port=$(port 20)
engine_port=$(port 21)
balancer_port=$(port 22)
squid_port=$(port 23)
socks_port=$(port 24)
require_free "$sink_port" "$engine_port" "$balancer_port" "$squid_port" "$socks_port"

mkdir -m 777 "$work/shared"
engine_config "$engine_port" "$work/engine.json" "$socks_port"
cat >"$work/haproxy.cfg" <<EOF
global
  maxconn $((count + 50))
defaults
  mode tcp
  timeout connect 5s
  timeout client 10m
  timeout server 10m
frontend tunnels
  bind 127.0.0.1:$balancer_port
  default_backend sink
backend sink
  server sink 127.0.0.1:$sink_port
EOF
cat >"$work/squid.conf" <<EOF
http_port 127.0.0.1:$squid_port
http_access allow all
cache deny all
cache_mem 8 MB
access_log none
cache_store_log none
cache_log $work/shared/squid-cache.log
pid_filename $work/shared/squid.pid
coredump_dir $work/shared
netdb_filename none
pinger_enable off
shutdown_lifetime 0 seconds
max_filedescriptors $fd_limit
EOF

start sink python3 "$helper" sink "$sink_port"
wait_listening "$sink_port" "$last_pid" sink

# Each proxy: label, port, how tunnels are asked for, command.
labels=("zerran, CONNECT -> direct" "forward proxy, CONNECT" "load balancer, tcp mode" "zerran, SOCKS 5 -> direct")
ports=("$engine_port" "$squid_port" "$balancer_port" "$socks_port")
modes=(connect connect plain socks)
commands=("$zerran run -c $work/engine.json" "squid -N -f $work/squid.conf" "haproxy -db -f $work/haproxy.cfg"
  "$zerran run -c $work/engine.json")

# measure I: sets $result to "<RSS before KiB> <RSS after KiB>" for proxy I, or "failed <reason>".
# It runs in this shell, so that every process it starts is known to the clean-up on exit.
measure() {
  local i=$1 name="proxy$1" proxy_pid before after
  # shellcheck disable=SC2086
  start "$name" ${commands[$i]}
  proxy_pid=$last_pid
  wait_listening "${ports[$i]}" "$proxy_pid" "$name"
  sleep 1
  before=$(rss_kib "$proxy_pid")
  if hold_idle "${ports[$i]}" "$sink_port" "$count" "${modes[$i]}"; then
    after=$(rss_kib "$proxy_pid")
    result="$before $after"
  else
    result=$hold_failure
  fi
  release_idle
  stop "$proxy_pid"
}

declare -A per_tunnel
rows=()
for i in "${!labels[@]}"; do
  measure "$i"
  if [[ "$result" == failed* ]]; then
    rows+=("| ${labels[$i]} | $count | - | - | ${result} | |")
    continue
  fi
  read -r before after <<<"$result"
  per_tunnel[$i]=$(awk -v a="$before" -v b="$after" -v n="$count" 'BEGIN { printf "%.2f", (b - a) / n }')
  mib_before=$(awk -v v="$before" 'BEGIN { printf "%.1f", v / 1024 }')
  mib_after=$(awk -v v="$after" 'BEGIN { printf "%.1f", v / 1024 }')
  rows+=("| ${labels[$i]} | $count | $mib_before | $mib_after | ${per_tunnel[$i]} |")
done

echo
echo "Idle tunnels held open to a local sink; RSS read from /proc after the last tunnel is up + 2 s"
echo
echo "| proxy | tunnels | RSS before MiB | RSS after MiB | KiB per tunnel | this / zerran |"
echo "|---|---:|---:|---:|---:|---:|"
for i in "${!rows[@]}"; do
  r=""
  [[ -n "${per_tunnel[$i]:-}" ]] && r=" $(ratio "${per_tunnel[$i]}" "${per_tunnel[0]:-0}") |"
  echo "${rows[$i]}$r"
done
echo
[[ -n "$count_note" ]] && echo "$count_note"
if [[ -n "${per_tunnel[0]:-}" ]]; then
  verdict=$(awk -v v="${per_tunnel[0]}" 'BEGIN { print v < 16 ? "met" : "missed" }')
  echo "Target: under 16 KiB per tunnel: $verdict (${per_tunnel[0]} KiB)."
fi
echo "Machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at the end."
