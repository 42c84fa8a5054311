#!/bin/sh
# Builds the release configuration and scores the repair of tables whose header is lost, on the
# built suite and the real tables (pdxscore; what it measures is told at the top of
# bench/pdxscore.cpp). Extra arguments go to pdxscore (e.g. --cases built/orders, --keep DIR).
# PDX_BENCH_BUILD names another build folder (configured RelWithDebInfo) instead of the linux
# preset's build/linux.
set -eu
targets="pdxscore qlcmn"
. "$(dirname "$0")/build.sh"
exec "$build/bin/pdxscore" "$@"
