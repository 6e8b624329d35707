#!/usr/bin/env bash
# Two engines joined by VMess (client: HTTP inbound -> VMess outbound with security "aes-128-gcm",
# so masked lengths and padding; server: VMess inbound -> direct), against an encrypted tunnel
# baseline (a tunnel server and a fixed-target entrance, method aes-128-gcm) and a plain TCP forward
# (a load balancer in TCP mode) as the no-encryption ceiling, all on 127.0.0.1, in alternating
# rounds. Prints markdown tables:
#   1. bulk upload through one tunnel with iperf3 (Gbit/s) and, from the same runs, the CPU seconds
#      per GiB of all proxy processes of each chain (both engines / both tunnel processes);
#   2. setup latency: connect until the first byte comes back from a local echo server, median and
#      p90 over sequential connections, after an untimed batch per chain; for reference also one
#      engine with a direct outbound, the engine pair with no linger after one direction has ended,
#      and the first pair entered at a fixed-target inbound (no CONNECT exchange), as the tunnel is.
#   scripts/bench-vmess.sh [seconds per run] [rounds] [connections]   (defaults 5 3 1000)
# The latency connections of each chain are shared out over the rounds.
# iperf3 cannot speak CONNECT, so every bulk path starts at the same splice(2) forwarder
# (bench/connect_forward.cpp); for the engine chain it opens the CONNECT tunnel. The latency client
# (bench/connect_latency.cpp) speaks CONNECT itself, and connects straight to the fixed-target
# entrances of the other two chains.
set -euo pipefail
# shellcheck source=../bench/system_bench.sh
source "$(dirname "$0")/../bench/system_bench.sh"
secs="${1:-5}"
rounds="${2:-3}"
conns="${3:-1000}"

need_packages iperf3 haproxy shadowsocks-libev python3
build_engine
build_helpers zerran-connect-forward zerran-connect-latency
forward="$helper_build/bench/zerran-connect-forward"
latency="$helper_build/bench/zerran-connect-latency"

# Ports 20..35 of the run's range: clear of those the other benchmark scripts use.
iperf_port=$(port 20)
echo_port=$(port 21)
http_port=$(port 22)      # client engine, HTTP inbound
vmess_port=$(port 23)     # server engine, VMess inbound
ss_port=$(port 24)        # tunnel server
sst_bulk=$(port 25)       # tunnel entrance to the iperf3 server
sst_echo=$(port 26)       # tunnel entrance to the echo server
lb_bulk=$(port 27)        # TCP forward to the iperf3 server
lb_echo=$(port 28)        # TCP forward to the echo server
fwd_engine=$(port 29)
fwd_ss=$(port 30)
fwd_lb=$(port 31)
direct_port=$(port 32)    # one engine, HTTP inbound -> direct: the latency of the engine alone
quick_http=$(port 33)     # the engine pair again, closing as soon as one direction has ended
quick_vmess=$(port 34)
door_port=$(port 35)      # client engine of the first pair, fixed-target entrance to the echo server
require_free "$iperf_port" "$echo_port" "$http_port" "$vmess_port" "$ss_port" "$sst_bulk" "$sst_echo" \
  "$lb_bulk" "$lb_echo" "$fwd_engine" "$fwd_ss" "$fwd_lb" "$direct_port" "$quick_http" "$quick_vmess" "$door_port"

id=$(python3 -c 'import uuid; print(uuid.uuid4())')
password=$(python3 -c 'import secrets; print(secrets.token_hex(16))')
# pair_configs NAME VMESS_PORT HTTP_PORT [POLICY [DOOR]]: the server and client engines of one pair;
# DOOR is the client's extra inbound, if any.
pair_configs() {
  cat >"$work/$1-server.json" <<EOF
{
  "log": { "access": "none", "loglevel": "warning" },${4:-}
  "inbounds": [ { "tag": "vmess", "listen": "127.0.0.1", "port": $2, "protocol": "vmess",
    "settings": { "clients": [ { "id": "$id", "alterId": 0, "email": "bench@local", "level": 0 } ] } } ],
  "outbounds": [ { "tag": "direct", "protocol": "freedom", "settings": {} } ]
}
EOF
  cat >"$work/$1-client.json" <<EOF
{
  "log": { "access": "none", "loglevel": "warning" },${4:-}
  "inbounds": [ { "tag": "http", "listen": "127.0.0.1", "port": $3, "protocol": "http" }${5:-} ],
  "outbounds": [ { "tag": "proxy", "protocol": "vmess",
    "settings": { "vnext": [ { "address": "127.0.0.1", "port": $2,
      "users": [ { "id": "$id", "alterId": 0, "security": "aes-128-gcm" } ] } ] } } ]
}
EOF
}
# Like the tunnel's entrance, a fixed-target one takes no CONNECT exchange: the same pair through it
# is the like-for-like reference.
pair_configs main "$vmess_port" "$http_port" "" \
  ", { \"tag\": \"door\", \"listen\": \"127.0.0.1\", \"port\": $door_port, \"protocol\": \"dokodemo-door\",
    \"settings\": { \"address\": \"127.0.0.1\", \"port\": $echo_port, \"network\": \"tcp\" } }"
# The echo server answers and then waits for the end of the stream, which the direct outbound does
# not pass on: with the default policy every measured connection lingers for a second after its
# client has gone. This pair closes at once instead, to show the set-up apart from that load.
pair_configs quick "$quick_vmess" "$quick_http" \
  ' "policy": { "levels": { "0": { "uplinkOnly": 0, "downlinkOnly": 0 } } },'
engine_config "$direct_port" "$work/direct.json"
cat >"$work/haproxy.cfg" <<EOF
global
  maxconn 200
defaults
  mode tcp
  timeout connect 5s
  timeout client 60s
  timeout server 60s
listen bulk
  bind 127.0.0.1:$lb_bulk
  server iperf 127.0.0.1:$iperf_port
listen echo
  bind 127.0.0.1:$lb_echo
  server echo 127.0.0.1:$echo_port
EOF

start iperf3-server iperf3 -s -B 127.0.0.1 -p "$iperf_port"
wait_listening "$iperf_port" "$last_pid" iperf3-server
start echo "$latency" echo "$echo_port"
wait_listening "$echo_port" "$last_pid" echo

start zerran-server "$zerran" run -c "$work/main-server.json"
server_pid=$last_pid
wait_listening "$vmess_port" "$server_pid" zerran-server
start zerran-client "$zerran" run -c "$work/main-client.json"
client_pid=$last_pid
wait_listening "$http_port" "$client_pid" zerran-client
start zerran-quick-server "$zerran" run -c "$work/quick-server.json"
wait_listening "$quick_vmess" "$last_pid" zerran-quick-server
start zerran-quick-client "$zerran" run -c "$work/quick-client.json"
wait_listening "$quick_http" "$last_pid" zerran-quick-client
start zerran-direct "$zerran" run -c "$work/direct.json"
wait_listening "$direct_port" "$last_pid" zerran-direct

ss_args=(-m aes-128-gcm -k "$password" --no-delay)
start ss-server ss-server -s 127.0.0.1 -p "$ss_port" "${ss_args[@]}"
ss_server_pid=$last_pid
wait_listening "$ss_port" "$ss_server_pid" ss-server
start ss-tunnel-bulk ss-tunnel -s 127.0.0.1 -p "$ss_port" -b 127.0.0.1 -l "$sst_bulk" -L "127.0.0.1:$iperf_port" \
  "${ss_args[@]}"
ss_bulk_pid=$last_pid
wait_listening "$sst_bulk" "$ss_bulk_pid" ss-tunnel-bulk
start ss-tunnel-echo ss-tunnel -s 127.0.0.1 -p "$ss_port" -b 127.0.0.1 -l "$sst_echo" -L "127.0.0.1:$echo_port" \
  "${ss_args[@]}"
ss_echo_pid=$last_pid
wait_listening "$sst_echo" "$ss_echo_pid" ss-tunnel-echo

start haproxy haproxy -db -f "$work/haproxy.cfg"
lb_pid=$last_pid
wait_listening "$lb_bulk" "$lb_pid" haproxy

start fwd-engine "$forward" "$fwd_engine" "127.0.0.1:$iperf_port" "127.0.0.1:$http_port"
wait_listening "$fwd_engine" "$last_pid" fwd-engine
start fwd-ss "$forward" "$fwd_ss" "127.0.0.1:$sst_bulk"
wait_listening "$fwd_ss" "$last_pid" fwd-ss
start fwd-lb "$forward" "$fwd_lb" "127.0.0.1:$lb_bulk"
wait_listening "$fwd_lb" "$last_pid" fwd-lb

# Each chain: label, port iperf3 dials, processes charged with its CPU time, latency arguments.
labels=("zerran VMess, 2 engines" "encrypted tunnel, 2 processes" "TCP forward (no cipher)")
bulk_ports=("$fwd_engine" "$fwd_ss" "$fwd_lb")
charged=("$client_pid $server_pid" "$ss_bulk_pid $ss_server_pid" "$lb_pid")
latency_args=("127.0.0.1:$echo_port 127.0.0.1:$http_port" "127.0.0.1:$sst_echo" "127.0.0.1:$lb_echo")
# Latency only: one engine without VMess, to show what the second engine and the protocol add.
latency_labels=("${labels[@]}" "zerran, 1 engine, CONNECT -> direct (reference)"
  "zerran VMess, 2 engines, no linger (reference)" "zerran VMess, 2 engines, fixed-target entrance (reference)")
latency_args+=("127.0.0.1:$echo_port 127.0.0.1:$direct_port" "127.0.0.1:$echo_port 127.0.0.1:$quick_http"
  "127.0.0.1:$door_port")

# Steady state: a fresh process pays once for the first touch of the memory its connections come
# to hold (on a virtual machine that can be several microseconds a page), and with the default
# policy an engine holds about a second's worth of lingering connections. So each chain first
# carries one round's share of connections untimed.
for i in "${!latency_labels[@]}"; do
  # shellcheck disable=SC2086
  "$latency" measure "$((conns / rounds))" "$work/warm-up.txt" ${latency_args[$i]} 2>"$work/latency.err" ||
    die "${latency_labels[$i]}: warm-up failed: $(cat "$work/latency.err")"
done

declare -A rates cpu_per_gib
for ((r = 0; r < rounds; r++)); do
  for i in "${!labels[@]}"; do
    # shellcheck disable=SC2086
    c0=$(cpu_of ${charged[$i]})
    read -r bps bytes < <(iperf_run "${bulk_ports[$i]}" "$secs") || die "${labels[$i]}: no result"
    # shellcheck disable=SC2086
    c1=$(cpu_of ${charged[$i]})
    rates[$i]+="$bps "
    cpu_per_gib[$i]+="$(awk -v a="$c0" -v b="$c1" -v n="$bytes" 'BEGIN { print (b - a) / (n / 1073741824) }') "
  done
  share=$((conns / rounds + (r < conns % rounds ? 1 : 0)))
  for i in "${!latency_labels[@]}"; do
    # shellcheck disable=SC2086
    "$latency" measure "$share" "$work/latency-$i-$r.txt" ${latency_args[$i]} 2>"$work/latency.err" ||
      die "${latency_labels[$i]}: latency run failed: $(cat "$work/latency.err")"
  done
done

declare -A gbps cpu
for i in "${!labels[@]}"; do
  # shellcheck disable=SC2086
  gbps[$i]=$(awk -v v="$(median ${rates[$i]})" 'BEGIN { printf "%.2f", v / 1e9 }')
  # shellcheck disable=SC2086
  cpu[$i]=$(awk -v v="$(median ${cpu_per_gib[$i]})" 'BEGIN { printf "%.2f", v }')
done

echo
echo "One tunnel, bulk upload with iperf3 ($secs s per run, median of $rounds alternating rounds);" \
  "CPU of all proxy processes of the chain from the same runs"
echo
echo "| chain | Gbit/s | vs tunnel | vs forward | proxy CPU s per GiB |"
echo "|---|---:|---:|---:|---:|"
for i in "${!labels[@]}"; do
  echo "| ${labels[$i]} | ${gbps[$i]} | $(ratio "${gbps[$i]}" "${gbps[1]}") | $(ratio "${gbps[$i]}" "${gbps[2]}") | ${cpu[$i]} |"
done
echo
echo "Setup latency: connect (and CONNECT) until the first byte is back from a local echo server," \
  "$conns sequential connections per chain (over $rounds alternating rounds)"
echo
echo "| chain | median ms | p90 ms |"
echo "|---|---:|---:|"
for i in "${!latency_labels[@]}"; do
  files=("$work"/latency-"$i"-*.txt)
  echo "| ${latency_labels[$i]} | $(percentile 50 "${files[@]}") | $(percentile 90 "${files[@]}") |"
done
echo
verdict() { awk -v a="$1" -v b="$2" -v f="$3" 'BEGIN { print (b > 0 && a >= f * b) ? "met" : "missed" }'; }
echo "Targets: at least 2 x the tunnel: $(verdict "${gbps[0]}" "${gbps[1]}" 2) ($(ratio "${gbps[0]}" "${gbps[1]}"));" \
  "at least 0.5 x the forward: $(verdict "${gbps[0]}" "${gbps[2]}" 0.5) ($(ratio "${gbps[0]}" "${gbps[2]}"))."
echo "Machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at the end."
