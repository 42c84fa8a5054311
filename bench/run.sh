#!/bin/sh
# Builds the release configuration and times repairs of 10 MB and 100 MB healthy tables, each
# paired with cp of the same file, with and without a log file, through the minimal host and the
# command-line host; checks that the writer's large pieces give the bytes of block by block; and
# times a folder of 40 tables of 5 MB with --jobs 8 against one at a time. Extra arguments go to
# "pdxbench run" (e.g. --runs 7, --sizes 10,50,100, --1gb for a table of 1 GB as well, which
# needs about 3 GB of scratch space). PDX_BENCH_BUILD names another build folder (configured
# RelWithDebInfo) instead of the linux preset's build/linux.
set -eu
targets="pdxbench pdxrecover qlcmn"
. "$(dirname "$0")/build.sh"
exec "$build/bin/pdxbench" run --cli "$build/bin/pdxrecover" "$@"
