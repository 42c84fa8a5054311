#!/bin/sh
# Builds the release configuration and times, for tables of 10 MB and 100 MB with a memo field
# and its .MB beside them, a healthy repair through the minimal host (the memo file written anew,
# every leader rewritten) against copying the table and its memo file with a flush of each and of
# the folder, round by round (five rounds: medians, the spread, and the repair's time over the
# copy's of the same round). Extra arguments go to "pdxbench memo" (e.g. --runs 7, --sizes 10,50).
# PDX_BENCH_BUILD names another build folder (configured RelWithDebInfo) instead of the linux
# preset's build/linux.
set -eu
targets="pdxbench qlcmn"
. "$(dirname "$0")/build.sh"
exec "$build/bin/pdxbench" memo "$@"
