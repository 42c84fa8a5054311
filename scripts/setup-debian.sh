#!/bin/bash
# Installs every Debian 12 package that the builds and the tests need: the native toolchain,
# GoogleTest, pxlib (an independent reader for the tests), SQLite (the exports), Python (the tests'
# reader of exported CSV and of the report pages), the mingw-w64 i686 cross toolchain,
# Wine with its 32-bit half, and clang with its runtimes (libFuzzer and the sanitizers, only
# recommended by clang's own packages) for the fuzz targets, and Chromium, whose headless mode renders
# the report pages in a test; then fetches SQLite's amalgamation
# for the Windows build (scripts/fetch-sqlite.sh). Run as root (or with sudo).
set -euo pipefail

if [ "$(id -u)" -ne 0 ]; then
  exec sudo "$0" "$@"
fi
export DEBIAN_FRONTEND=noninteractive

# Wine runs the 32-bit Windows tests; its 32-bit half comes from the i386 architecture.
dpkg --add-architecture i386
apt-get update
apt-get install -y \
  cmake ninja-build g++ make binutils \
  googletest libgtest-dev \
  pxlib-dev \
  libsqlite3-dev sqlite3 curl python3 \
  g++-mingw-w64-i686 binutils-mingw-w64-i686 \
  wine wine32:i386 \
  clang libclang-rt-dev \
  chromium

# SQLite's amalgamation, which the Windows build compiles, pinned by its hash, into build/deps:
# fetched as the user who ran the script, so that the build folder stays theirs.
if [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
  sudo -u "$SUDO_USER" "$(dirname "$0")/fetch-sqlite.sh"
else
  "$(dirname "$0")/fetch-sqlite.sh"
fi
