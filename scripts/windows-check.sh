#!/usr/bin/env bash
# Builds the desktop's Windows platform backend with mingw-w64 (posix threads: the win32 variant has
# no std::thread) and runs its checks under wine64. Only the platform layer builds for Windows here:
# Debian has no mingw builds of LevelDB, OpenSSL or the engine's libraries.
set -euo pipefail
cd "$(dirname "$0")/.."
out=build/windows
mkdir -p "$out"
x86_64-w64-mingw32-g++-posix -std=c++23 -O1 -Wall -Wextra -Werror -Wno-missing-field-initializers \
  -DUNICODE -D_UNICODE -D_WIN32_WINNT=0x0A00 -I. \
  orbalin/platform/windows/*.cpp tests/orbalin/platform/windows/wine_check.cpp \
  -static -o "$out/wine_check.exe" -lcrypt32 -lshell32 -lole32 -luser32 -ladvapi32 -luuid

wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
# The prefix lives in the build folder; the first run makes it (about 15 s), later runs take 2 s.
# So does the folder of wine's server socket, which wine leaves behind in the temporary folder.
mkdir -p "$out/tmp"
export WINEPREFIX=$PWD/$out/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" TMPDIR=$PWD/$out/tmp
# On a virtual display, so that the tray's window and the notification area exist.
xvfb-run -a -s "-screen 0 1024x768x24" "$wine" "$out/wine_check.exe"
