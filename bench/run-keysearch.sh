#!/bin/sh
# Builds the release configuration and times the key search of protected tables whose header is
# lost, 1 MB to 100 MB (--1gb adds 1 GB), and on random bytes, on one core (pdxkeysearch; what
# it measures is told at the top of bench/pdxkeysearch.cpp). Extra arguments go to pdxkeysearch.
# PDX_BENCH_BUILD names another build folder (configured RelWithDebInfo) instead of the linux
# preset's build/linux.
set -eu
targets="pdxkeysearch"
. "$(dirname "$0")/build.sh"
exec "$build/bin/pdxkeysearch" "$@"
