#!/usr/bin/env bash
# Requests per second of short plain-HTTP GETs through the engine's HTTP inbound (keep-alive,
# absolute-form request targets, direct outbound), against two forward proxies configured the
# same way and the origin asked directly, all with the same load in alternating rounds.
# Prints a markdown table.
#   scripts/bench-requests.sh [seconds per run] [rounds]      (defaults 5 and 2)
#   CONNS="1 64" sets the connection counts measured.
# The load tool sends "GET http://origin/ HTTP/1.1" with "Proxy-Connection: keep-alive" (as
# clients talking to a forward proxy do) to the proxy's port; the origin (bench/http_origin.cpp)
# answers each head with a fixed 13-byte body.
# The engine opens a new origin connection for every request (it asks the origin to close it),
# so besides the second forward proxy as it comes, which keeps origin connections for reuse, a
# second instance of it with server_persistent_connections off shows the same work as the engine does.
set -euo pipefail
# shellcheck source=../bench/system_bench.sh
source "$(dirname "$0")/../bench/system_bench.sh"
secs="${1:-5}"
rounds="${2:-2}"
read -r -a conns <<<"${CONNS:-1 64}"

need_packages wrk tinyproxy squid
build_engine
build_helpers zerran-http-origin

origin_port=$(port 10)
engine_port=$(port 11)
tiny_port=$(port 12)
squid_port=$(port 13)
fresh_port=$(port 14)
require_free "$origin_port" "$engine_port" "$tiny_port" "$squid_port" "$fresh_port"
origin="127.0.0.1:$origin_port"

# The baselines drop their privileges when started as root: their files live in a shared folder.
mkdir -m 777 "$work/shared"
engine_config "$engine_port" "$work/engine.json"
cat >"$work/tinyproxy.conf" <<EOF
User nobody
Group nogroup
Port $tiny_port
Listen 127.0.0.1
Timeout 600
MaxClients 1024
LogLevel Error
LogFile "$work/shared/tinyproxy.log"
PidFile "$work/shared/tinyproxy.pid"
Allow 127.0.0.1
DisableViaHeader Yes
EOF
squid_config() {  # port, name, extra line
  cat <<EOF
http_port 127.0.0.1:$1
http_access allow all
cache deny all
cache_mem 8 MB
access_log none
cache_store_log none
cache_log $work/shared/$2-cache.log
pid_filename $work/shared/$2.pid
coredump_dir $work/shared
netdb_filename none
pinger_enable off
shutdown_lifetime 0 seconds
via off
$3
EOF
}
squid_config "$squid_port" squid "" >"$work/squid.conf"
squid_config "$fresh_port" squid-fresh "server_persistent_connections off" >"$work/squid-fresh.conf"
cat >"$work/proxy.lua" <<EOF
wrk.path = "http://$origin/"
wrk.headers["Host"] = "$origin"
wrk.headers["Proxy-Connection"] = "keep-alive"
EOF

start origin "$helper_build/bench/zerran-http-origin" "$origin_port"
wait_listening "$origin_port" "$last_pid" origin
start zerran "$zerran" run -c "$work/engine.json"
engine_pid=$last_pid
wait_listening "$engine_port" "$engine_pid" zerran
start tinyproxy tinyproxy -d -c "$work/tinyproxy.conf"
tiny_pid=$last_pid
wait_listening "$tiny_port" "$tiny_pid" tinyproxy
start squid squid -N -f "$work/squid.conf"
squid_pid=$last_pid
wait_listening "$squid_port" "$squid_pid" squid
start squid-fresh squid -N -n squidfresh -f "$work/squid-fresh.conf"
fresh_pid=$last_pid
wait_listening "$fresh_port" "$fresh_pid" squid-fresh

# Each server: label, port, whether requests go through it as a proxy, process charged.
labels=("origin asked directly (limit)" "zerran" "forward proxy A" "forward proxy B"
  "forward proxy B, new origin connection per request")
ports=("$origin_port" "$engine_port" "$tiny_port" "$squid_port" "$fresh_port")
charged=("" "$engine_pid" "$tiny_pid" "$squid_pid" "$fresh_pid")

# One load run: prints "<requests per second> <requests> <errors>".
measure() {
  local script=()
  [[ "$1" != "$origin_port" ]] && script=(-s "$work/proxy.lua")
  wrk -t1 -c"$2" -d"${secs}s" "${script[@]}" "http://127.0.0.1:$1/" >"$work/run.txt" 2>&1 || true
  awk '
    /Requests\/sec:/ { rps = $2 }
    / requests in / { n = $1 }
    /Socket errors:/ { gsub(",", ""); for (i = 3; i < NF; i += 2) if ($(i + 1) > 0) err = err $i "=" $(i + 1) " " }
    /Non-2xx/ { err = err "non-2xx=" $NF " " }
    END {
      if (rps == "") exit 1
      sub(/ $/, "", err); gsub(/ /, ",", err)
      print rps, n, (err == "" ? "none" : err)
    }' "$work/run.txt" || die "wrk gave no result: $(tail -c 400 "$work/run.txt")"
}

declare -A rps cpu_us errors
for ((r = 0; r < rounds; r++)); do
  for c in "${conns[@]}"; do
    for i in "${!labels[@]}"; do
      pid="${charged[$i]}"
      [[ -n "$pid" ]] && c0=$(cpu_seconds "$pid")
      read -r rate count errs < <(measure "${ports[$i]}" "$c") || die "${labels[$i]}: no result"
      rps[$i,$c]+="$rate "
      errors[$i,$c]="$errs"
      if [[ -n "$pid" ]]; then
        c1=$(cpu_seconds "$pid")
        cpu_us[$i,$c]+="$(awk -v a="$c0" -v b="$c1" -v n="$count" 'BEGIN { print (n > 0 ? (b - a) * 1e6 / n : 0) }') "
      fi
    done
  done
done

echo
echo "Short GETs with keep-alive, wrk with 1 thread ($secs s per run, median of $rounds alternating rounds)"
echo
echo "| server | connections | requests/s | zerran / this | server CPU us per request | socket errors (last run) |"
echo "|---|---:|---:|---:|---:|---|"
declare -A ours
for c in "${conns[@]}"; do
  # shellcheck disable=SC2086
  ours[$c]=$(median ${rps[1,$c]})
  for i in "${!labels[@]}"; do
    # shellcheck disable=SC2086
    rate=$(median ${rps[$i,$c]})
    cpu="-"
    # shellcheck disable=SC2086
    [[ -n "${cpu_us[$i,$c]:-}" ]] && cpu=$(awk -v v="$(median ${cpu_us[$i,$c]})" 'BEGIN { printf "%.1f", v }')
    printf '| %s | %s | %.0f | %s | %s | %s |\n' "${labels[$i]}" "$c" "$rate" "$(ratio "${ours[$c]}" "$rate")" \
      "$cpu" "${errors[$i,$c]}"
  done
done
echo
for c in "${conns[@]}"; do
  # shellcheck disable=SC2086
  ahead=$(awk -v z="${ours[$c]}" -v t="$(median ${rps[2,$c]})" -v s="$(median ${rps[3,$c]})" \
    'BEGIN { print (z > t && z > s) ? "met" : "missed" }')
  echo "Target at $c connection(s): ahead of forward proxies A and B: $ahead."
  # shellcheck disable=SC2086
  fresh=$(awk -v z="${ours[$c]}" -v s="$(median ${rps[4,$c]})" 'BEGIN { print (z > s) ? "ahead" : "behind" }')
  echo "At $c connection(s), against B opening an origin connection per request: $fresh."
done
echo "Machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at the end."
