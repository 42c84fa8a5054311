#!/bin/sh
# Builds the release configuration and times the three structure passes on a full scan window
# (random bytes, and two tables whose header is zeroed) against the plain versions of the tests,
# then whole repairs of those tables with their header zeroed and intact (pdxpasses; what it
# measures is told at the top of bench/pdxpasses.cpp). The plain versions take a few minutes;
# --no-plain leaves them out. Extra arguments go to pdxpasses (e.g. --runs 9, --repair-runs 5).
# PDX_BENCH_BUILD names another build folder (configured RelWithDebInfo) instead of the linux
# preset's build/linux.
set -eu
targets="pdxpasses pdxbench qlcmn"
. "$(dirname "$0")/build.sh"
exec "$build/bin/pdxpasses" "$@"
