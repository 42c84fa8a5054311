#!/bin/sh
# Builds the release configuration and times a repair of 10 MB and 100 MB healthy tables
# against cp of the same file, with and without a log file, through the minimal host and the
# command-line host. Extra arguments go to "pdxbench run" (e.g. --runs 5, --sizes 10,50,100).
# PDX_BENCH_BUILD names another build folder (configured RelWithDebInfo) instead of the linux
# preset's build/linux.
set -eu
targets="pdxbench pdxrecover qlcmn"
. "$(dirname "$0")/build.sh"
exec "$build/bin/pdxbench" run --cli "$build/bin/pdxrecover" "$@"
