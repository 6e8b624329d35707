#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# Idempotent: does nothing when all are present. Runs as root or through sudo.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache lld pkg-config git
  clang libclang-rt-14-dev
  libboost1.81-dev
  libssl-dev zlib1g-dev
  libprotobuf-dev protobuf-compiler libgrpc++-dev protobuf-compiler-grpc
  nlohmann-json3-dev libre2-dev libcli11-dev libexpected-dev libcpp-httplib-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  curl python3 openssl
  libkainjow-mustache-dev
  # The desktop program: tray, dialogs, keyring, store; its tests' display, bus, keyring, browser,
  # watcher and screenshot tools; the Windows backend's cross compiler and wine.
  libgtk-3-dev libayatana-appindicator3-dev libsecret-1-dev libleveldb-dev libsnappy-dev
  xdg-utils libglib2.0-bin gsettings-desktop-schemas
  xvfb xauth dbus gnome-keyring python3-gi gir1.2-glib-2.0 gir1.2-gtk-3.0 gir1.2-dbusmenu-gtk3-0.4
  x11-utils xdotool imagemagick chromium fonts-noto-cjk procps
  g++-mingw-w64-x86-64-posix wine64
  # The geo data files: the advertising filter list (the country ranges follow below); the DNS
  # application's message codec.
  webext-ublock-origin-chromium
  libldns-dev
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
updated=0
if [[ ${#missing[@]} -gt 0 ]]; then
  echo "installing: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  updated=1
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Country ranges for geoip.dat come from the data package tor-geoipdb. Installing it would pull in
# the onion-routing daemon it belongs to, which the build neither needs nor should start, so only
# the package's files are unpacked, into /opt/tor-geoipdb (the build looks there and in
# /usr/share/tor).
if [[ ! -f /usr/share/tor/geoip6 && ! -f /opt/tor-geoipdb/usr/share/tor/geoip6 ]]; then
  [[ $updated -eq 1 ]] || "${sudo_cmd[@]}" apt-get update -qq
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  (cd "$tmp" && apt-get download -qq tor-geoipdb)
  "${sudo_cmd[@]}" mkdir -p /opt/tor-geoipdb
  "${sudo_cmd[@]}" dpkg-deb -x "$tmp"/tor-geoipdb_*.deb /opt/tor-geoipdb
fi
