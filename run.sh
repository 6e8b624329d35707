#!/usr/bin/env bash
# The main job: builds the desktop program and the development stand-in for the proxy service,
# starts the service with a demo account, then the program pointed at it. With a display: the tray
# and the app window with the sign-in page; without one: the menu on this terminal and the address
# of the sign-in page for any browser. Quit from the menu (or Ctrl-C); the service stops with it.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target orbalin orbalin-dev-service

run=build/run
mkdir -p "$run"
user=demo
password=$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')
for port in 8008 8001 12458 2081 8304; do
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
    echo "run.sh: 127.0.0.1:$port is taken (is another copy running?)" >&2
    exit 1
  fi
done

./build/default/tools/dev-service/orbalin-dev-service --user "$user:$password" \
  --settings-out "$run/settings.json" --report-seconds 60 >"$run/service.txt" 2>&1 &
service=$!
trap 'kill $service 2>/dev/null; wait $service 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  grep -q '^settings ' "$run/service.txt" 2>/dev/null && break
  kill -0 $service 2>/dev/null || { cat "$run/service.txt" >&2; exit 1; }
  sleep 0.1
done

cat <<USAGE
The development service runs on 127.0.0.1 (sign-in 8008, reports 8001, VMess 12458).
Sign in with
  user name: $user
  password:  $password
Once signed in, the system proxy points at 127.0.0.1:2081 (HTTP) and 127.0.0.1:2082 serves SOCKS:
  curl -x http://127.0.0.1:2081 https://example.org/
Received traffic reports: curl http://127.0.0.1:8001/dev/reports
USAGE
ORBALIN_SETTINGS=$run/settings.json ./build/default/orbalin/orbalin
