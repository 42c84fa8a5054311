#!/bin/bash
# Configures, builds and tests every preset in turn: native Linux, Linux under AddressSanitizer
# and UndefinedBehaviorSanitizer, the 32-bit Windows build with its tests under Wine, and the
# fuzz targets (their seeds replayed, then fuzzed side by side, one a processor, for five
# minutes in all: two minutes each on 14 processors or more, 42 seconds each on 2), and with
# both builds a share of the damaged-table corpus repaired by each, their output compared.
# Every preset is tried; the script fails when any step of any preset failed.
#   ./scripts/test-all.sh                 all four presets
#   ./scripts/test-all.sh linux windows   only those
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -gt 0 ]; then
  presets=("$@")
else
  presets=(linux sanitize windows fuzz)
fi

# The processors this run may use (taskset and cgroups included), which the fuzz runs share.
processors=$(nproc)

failed=()
total=$SECONDS
for preset in "${presets[@]}"; do
  echo "=== ${preset}: configure, build, test ==="
  start=$SECONDS
  configure=()
  tests=()
  if [ "$preset" = fuzz ]; then
    configure=(-DPDX_FUZZ_PROCESSORS="$processors")
    tests=(-j "$processors")
  fi
  if ! cmake --preset "$preset" "${configure[@]}"; then
    failed+=("$preset (configure)")
    continue
  fi
  if ! cmake --build --preset "$preset"; then
    failed+=("$preset (build)")
    continue
  fi
  if [ "$preset" = windows ]; then
    # Make the Wine prefix once, before the tests start in parallel.
    if ! WINEPREFIX="$PWD/build/windows/wine" cmake/wine-run.sh cmd /c exit; then
      failed+=("$preset (wine)")
      continue
    fi
  fi
  if ! ctest --preset "$preset" "${tests[@]}"; then
    failed+=("$preset (tests)")
  fi
  echo "=== ${preset}: $((SECONDS - start)) s ==="
done

# The two builds write the same bytes: a share of the corpus repaired by both hosts.
if [[ " ${presets[*]} " == *" linux "* && " ${presets[*]} " == *" windows "* ]]; then
  echo "=== linux and windows: the same repairs ==="
  start=$SECONDS
  if ! ./scripts/compare-builds.sh; then
    failed+=("compare-builds")
  fi
  echo "=== compare-builds: $((SECONDS - start)) s ==="
fi
echo "=== all: $((SECONDS - total)) s on $processors processors ==="

if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED: ${failed[*]}" >&2
  exit 1
fi
echo "All presets passed: ${presets[*]}"
