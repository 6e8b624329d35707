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
  x11-utils xdotool imagemagick chromium fonts-noto-cjk
  g++-mingw-w64-x86-64-posix wine64
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "installing: ${missing[*]}"
sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
