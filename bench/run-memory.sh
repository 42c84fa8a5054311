#!/bin/sh
# Builds the release configuration and calls FileRecover 100,000 times in one process on the
# bundled sample, with and without a log file, printing the resident memory, the heap in use and
# the temporary space's entries every 10,000 calls (pdxmemory; see bench/pdxmemory.cpp). Extra
# arguments go to pdxmemory (e.g. --calls 20000 --every 2000, --log). PDX_BENCH_BUILD names
# another build folder (configured RelWithDebInfo) instead of the linux preset's build/linux.
set -eu
targets="pdxmemory qlcmn"
. "$(dirname "$0")/build.sh"
exec "$build/bin/pdxmemory" "$@" "$root/examples/SAMPLE.DB"
