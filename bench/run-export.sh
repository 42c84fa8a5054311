#!/bin/sh
# Builds the release configuration and times, for tables of 10 MB and 100 MB with a memo field
# and its .MB beside them, the command-line host's repair and pdxexport's export of the repaired
# table to SQLite and to CSV, round by round (five rounds: medians, the spread, and the export's
# time over the repair's of the same round), with each child's peak memory. Extra arguments go to
# "pdxbench export" (e.g. --runs 7, --sizes 10,50,100, --1gb for a table of 1 GB as well, which
# needs about 9 GB of scratch space). PDX_BENCH_BUILD names another build folder (configured
# RelWithDebInfo) instead of the linux preset's build/linux.
set -eu
targets="pdxbench pdxrecover pdxexport qlcmn"
. "$(dirname "$0")/build.sh"
exec "$build/bin/pdxbench" export --cli "$build/bin/pdxrecover" --export "$build/bin/pdxexport" "$@"
