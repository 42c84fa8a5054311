#!/bin/sh
# Builds the release configuration and times, for healthy tables of 10 MB and 100 MB (without and
# with a memo field of notes), the repair of the table protected by a password against the repair
# of the same table unprotected, through the minimal host, round by round (five rounds: medians,
# the spread, and the protected repair's time over the unprotected one's of the same round).
# Extra arguments go to "pdxbench protected" (e.g. --runs 7, --sizes 10,50, --1gb). PDX_BENCH_BUILD
# names another build folder (configured RelWithDebInfo) instead of the linux preset's build/linux.
set -eu
targets="pdxbench qlcmn"
. "$(dirname "$0")/build.sh"
exec "$build/bin/pdxbench" protected "$@"
