#!/bin/bash
# Runs one Windows program under Wine for ctest: quiet, in a Wine prefix of the build folder
# (build/<preset>/wine for build/<preset>/bin/<program>.exe) so that nothing outside the build
# folder is touched, initialised once even when several tests start at the same moment.
set -euo pipefail

program=${1:?usage: wine-run.sh program.exe [arguments...]}

export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko installation prompts when the prefix is made.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree=;mshtml=}
if [ -z "${WINEPREFIX:-}" ]; then
  bin_dir=$(cd "$(dirname "$program")" && pwd)
  WINEPREFIX="$(dirname "$bin_dir")/wine"
fi
export WINEPREFIX
export WINEARCH=${WINEARCH:-win32}

if [ ! -e "$WINEPREFIX/.ready" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [ ! -e "$WINEPREFIX/.ready" ]; then
      rm -rf "$WINEPREFIX"
      wineboot --init >/dev/null 2>&1 || true
      wineserver -w || true
      [ -d "$WINEPREFIX/drive_c" ] || { echo "wine-run.sh: cannot make the Wine prefix $WINEPREFIX" >&2; exit 1; }
      touch "$WINEPREFIX/.ready"
    fi
  ) 9>"$WINEPREFIX.lock"
fi

exec wine "$@"
