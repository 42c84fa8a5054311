#!/bin/sh
# Builds the release configuration and times a repair of 10 MB and 100 MB healthy tables
# against cp of the same file, with and without a log file, through the minimal host and the
# command-line host. Extra arguments go to "pdxbench run" (e.g. --runs 5, --sizes 10,50,100).
# PDX_BENCH_BUILD names another build folder (configured RelWithDebInfo) instead of the linux
# preset's build/linux.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
if [ -n "${PDX_BENCH_BUILD:-}" ]; then
  build=$PDX_BENCH_BUILD
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPDX_BUILD_BENCH=ON >/dev/null
else
  build=$root/build/linux
  (cd "$root" && cmake --preset linux >/dev/null)
fi
cmake --build "$build" --target pdxbench pdxrecover qlcmn >/dev/null
exec "$build/bin/pdxbench" run --cli "$build/bin/pdxrecover" "$@"
