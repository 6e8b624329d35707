#!/usr/bin/env bash
# VMess between two engines over each transport (tcp, tls, ws, ws+tls), against a load balancer in
# TCP mode that originates TLS on one listener and terminates it on another (the same two-hop shape
# as the two engines, the same certificate), all on 127.0.0.1 and measured in this run, in
# alternating rounds. Prints markdown tables:
#   1. bulk upload through one tunnel with iperf3 (Gbit/s) and the CPU seconds per GiB of all proxy
#      processes of the chain (both engines / the load balancer), from the same runs;
#   2. setup latency: connect until the first byte comes back from a local echo server, median and
#      p90 over sequential connections; every connection makes a full TLS handshake (no resumption
#      on either side), so the tls rows against the tcp row and the load balancer show its cost.
#   scripts/bench-transports.sh [seconds per run] [rounds] [connections]   (defaults 5 3 600)
# iperf3 cannot speak CONNECT, so every bulk path starts at the same splice(2) forwarder
# (bench/connect_forward.cpp), which opens the CONNECT tunnel for the engine chains.
set -euo pipefail
# shellcheck source=../bench/system_bench.sh
source "$(dirname "$0")/../bench/system_bench.sh"
secs="${1:-5}"
rounds="${2:-3}"
conns="${3:-600}"

need_packages iperf3 haproxy python3 openssl
build_engine
build_helpers zerran-connect-forward zerran-connect-latency
forward="$helper_build/bench/zerran-connect-forward"
latency="$helper_build/bench/zerran-connect-latency"

# Ports 40..69 of the run's range: clear of those the other benchmark scripts use.
iperf_port=$(port 40)
echo_port=$(port 41)
lb_bulk=$(port 42)      # plain in -> TLS out
lb_echo=$(port 43)
lb_bulk_tls=$(port 44)  # TLS in -> plain out
lb_echo_tls=$(port 45)
fwd_lb=$(port 46)
transports=(tcp tls ws ws+tls)
http_ports=() vmess_ports=() fwd_ports=()
for i in "${!transports[@]}"; do
  http_ports+=("$(port $((50 + i)))")
  vmess_ports+=("$(port $((55 + i)))")
  fwd_ports+=("$(port $((60 + i)))")
done
require_free "$iperf_port" "$echo_port" "$lb_bulk" "$lb_echo" "$lb_bulk_tls" "$lb_echo_tls" "$fwd_lb" \
  "${http_ports[@]}" "${vmess_ports[@]}" "${fwd_ports[@]}"

# A test authority and a certificate for the server name both chains check.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "/CN=Bench Authority" \
  -addext basicConstraints=critical,CA:TRUE -keyout "$work/ca.key" -out "$work/ca.pem" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=bench.test \
  -keyout "$work/server.key" -out "$work/server.csr" 2>/dev/null
printf 'subjectAltName=DNS:bench.test\n' >"$work/server.ext"
openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial -days 1 \
  -extfile "$work/server.ext" -out "$work/server.pem" 2>/dev/null
cat "$work/server.pem" "$work/server.key" >"$work/server-with-key.pem"

# stream_settings TRANSPORT SIDE: the "streamSettings" object of a client or server.
stream_settings() {
  local network=tcp tls=""
  [[ "$1" == ws* ]] && network=ws
  if [[ "$1" == *tls ]]; then
    if [[ "$2" == server ]]; then
      tls=", \"security\": \"tls\", \"tlsSettings\": { \"certificates\": [ { \"certificateFile\": \"$work/server.pem\", \"keyFile\": \"$work/server.key\" } ] }"
    else
      tls=", \"security\": \"tls\", \"tlsSettings\": { \"serverName\": \"bench.test\", \"disableSystemRoot\": true, \"certificates\": [ { \"usage\": \"verify\", \"certificateFile\": \"$work/ca.pem\" } ] }"
    fi
  fi
  echo "{ \"network\": \"$network\", \"wsSettings\": { \"path\": \"/bench\" }$tls }"
}

id=$(python3 -c 'import uuid; print(uuid.uuid4())')
server_pids=() client_pids=()
for i in "${!transports[@]}"; do
  t=${transports[$i]}
  cat >"$work/server-$i.json" <<EOF
{
  "log": { "access": "none", "loglevel": "warning" },
  "inbounds": [ { "tag": "vmess", "listen": "127.0.0.1", "port": ${vmess_ports[$i]}, "protocol": "vmess",
    "settings": { "clients": [ { "id": "$id", "alterId": 0, "email": "bench@local", "level": 0 } ] },
    "streamSettings": $(stream_settings "$t" server) } ],
  "outbounds": [ { "tag": "direct", "protocol": "freedom", "settings": {} } ]
}
EOF
  cat >"$work/client-$i.json" <<EOF
{
  "log": { "access": "none", "loglevel": "warning" },
  "inbounds": [ { "tag": "http", "listen": "127.0.0.1", "port": ${http_ports[$i]}, "protocol": "http" } ],
  "outbounds": [ { "tag": "proxy", "protocol": "vmess",
    "settings": { "vnext": [ { "address": "127.0.0.1", "port": ${vmess_ports[$i]},
      "users": [ { "id": "$id", "alterId": 0, "security": "aes-128-gcm" } ] } ] },
    "streamSettings": $(stream_settings "$t" client) } ]
}
EOF
done

# Full handshakes on every connection, as the engines make them.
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
  server tls 127.0.0.1:$lb_bulk_tls ssl sni str(bench.test) verify required ca-file $work/ca.pem verifyhost bench.test no-ssl-reuse
listen echo
  bind 127.0.0.1:$lb_echo
  server tls 127.0.0.1:$lb_echo_tls ssl sni str(bench.test) verify required ca-file $work/ca.pem verifyhost bench.test no-ssl-reuse
listen bulk-tls
  bind 127.0.0.1:$lb_bulk_tls ssl crt $work/server-with-key.pem no-tls-tickets
  server iperf 127.0.0.1:$iperf_port
listen echo-tls
  bind 127.0.0.1:$lb_echo_tls ssl crt $work/server-with-key.pem no-tls-tickets
  server echo 127.0.0.1:$echo_port
EOF

start iperf3-server iperf3 -s -B 127.0.0.1 -p "$iperf_port"
wait_listening "$iperf_port" "$last_pid" iperf3-server
start echo "$latency" echo "$echo_port"
wait_listening "$echo_port" "$last_pid" echo
for i in "${!transports[@]}"; do
  start "zerran-server-$i" "$zerran" run -c "$work/server-$i.json"
  server_pids+=("$last_pid")
  wait_listening "${vmess_ports[$i]}" "$last_pid" "zerran-server-$i"
  start "zerran-client-$i" "$zerran" run -c "$work/client-$i.json"
  client_pids+=("$last_pid")
  wait_listening "${http_ports[$i]}" "$last_pid" "zerran-client-$i"
  start "fwd-$i" "$forward" "${fwd_ports[$i]}" "127.0.0.1:$iperf_port" "127.0.0.1:${http_ports[$i]}"
  wait_listening "${fwd_ports[$i]}" "$last_pid" "fwd-$i"
done
start haproxy haproxy -db -f "$work/haproxy.cfg"
lb_pid=$last_pid
wait_listening "$lb_bulk" "$lb_pid" haproxy
start fwd-lb "$forward" "$fwd_lb" "127.0.0.1:$lb_bulk"
wait_listening "$fwd_lb" "$last_pid" fwd-lb

labels=() bulk_ports=() charged=() latency_args=()
for i in "${!transports[@]}"; do
  labels+=("zerran VMess over ${transports[$i]}, 2 engines")
  bulk_ports+=("${fwd_ports[$i]}")
  charged+=("${client_pids[$i]} ${server_pids[$i]}")
  latency_args+=("127.0.0.1:$echo_port 127.0.0.1:${http_ports[$i]}")
done
labels+=("load balancer, TLS out + TLS in (tcp mode)")
bulk_ports+=("$fwd_lb")
charged+=("$lb_pid")
latency_args+=("127.0.0.1:$lb_echo")
lb=$((${#labels[@]} - 1))
tls_row=1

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
  for i in "${!labels[@]}"; do
    # shellcheck disable=SC2086
    "$latency" measure "$share" "$work/latency-$i-$r.txt" ${latency_args[$i]} 2>"$work/latency.err" ||
      die "${labels[$i]}: latency run failed: $(cat "$work/latency.err")"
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
echo "| chain | Gbit/s | vs load balancer TLS | proxy CPU s per GiB | CPU vs load balancer TLS |"
echo "|---|---:|---:|---:|---:|"
for i in "${!labels[@]}"; do
  echo "| ${labels[$i]} | ${gbps[$i]} | $(ratio "${gbps[$i]}" "${gbps[$lb]}") | ${cpu[$i]} | $(ratio "${cpu[$i]}" "${cpu[$lb]}") |"
done
echo
echo "Setup latency with a full TLS handshake where there is TLS: connect (and CONNECT) until the first" \
  "byte is back from a local echo server, $conns sequential connections per chain (over $rounds rounds)"
echo
echo "| chain | median ms | p90 ms | median vs load balancer TLS |"
echo "|---|---:|---:|---:|"
declare -A med
for i in "${!labels[@]}"; do med[$i]=$(percentile 50 "$work"/latency-"$i"-*.txt); done
for i in "${!labels[@]}"; do
  echo "| ${labels[$i]} | ${med[$i]} | $(percentile 90 "$work"/latency-"$i"-*.txt) | $(ratio "${med[$i]}" "${med[$lb]}") |"
done
echo
echo "Target: VMess over TLS at least 0.5 x the load balancer's TLS forward: $(awk -v a="${gbps[$tls_row]}" -v b="${gbps[$lb]}" \
  'BEGIN { print (b > 0 && a >= 0.5 * b) ? "met" : "missed" }') ($(ratio "${gbps[$tls_row]}" "${gbps[$lb]}"))."
echo "Machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at the end."
