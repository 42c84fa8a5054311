#!/bin/bash
# Repairs a share of the damaged-table corpus with the Linux host and with the Windows host under
# Wine and compares what they wrote, file for file: the two builds must write the same bytes (the
# repaired table, its lost-and-found table, the new .VAL). Needs the linux and windows presets
# built.
#   ./scripts/compare-builds.sh          every 20th case of the corpus
#   ./scripts/compare-builds.sh 5        every 5th
set -euo pipefail
cd "$(dirname "$0")/.."

every=${1:-20}
linux=build/linux/bin
windows=build/windows/bin
work=build/compare
for program in "$linux/make-corpus" "$linux/pdxrecover" "$windows/pdxrecover.exe"; do
  if [ ! -x "$program" ] && [ ! -f "$program" ]; then
    echo "compare-builds: $program is not built" >&2
    exit 2
  fi
done

rm -rf "$work"
mkdir -p "$work/corpus" "$work/tables" "$work/out-linux" "$work/out-windows"
"$linux/make-corpus" "$work/corpus" > /dev/null

# Every picked case gets a name of its own, its siblings renamed with it, so that the hosts run
# the cases side by side.
count=0
index=0
while IFS= read -r folder; do
  index=$((index + 1))
  [ $((index % every)) -eq 0 ] || continue
  table=$(find "$folder" -maxdepth 1 -type f -iname '*.db' | head -n 1)
  [ -n "$table" ] || continue
  base=$(basename "$table")
  base=${base%.*}
  name=$(printf 'C%05d' "$index")
  for file in "$folder"/*; do
    [ -f "$file" ] || continue
    leaf=$(basename "$file")
    stem=${leaf%.*}
    [ "$stem" = "$base" ] || continue
    cp "$file" "$work/tables/$name.${leaf##*.}"
  done
  count=$((count + 1))
done < <(find "$work/corpus" -mindepth 2 -maxdepth 2 -type d | sort)

echo "compare-builds: $count cases"
"$linux/pdxrecover" --quiet --jobs 8 --out "$work/out-linux" "$work/tables" > /dev/null || true
WINEPREFIX="$PWD/build/windows/wine" WINEDEBUG=-all cmake/wine-run.sh "$windows/pdxrecover.exe" --quiet --jobs 8 \
  --out "$work/out-windows" "$work/tables" > /dev/null 2>&1 || true

# The dated subfolders differ in their time; inside them the files must be the same.
listing() {
  (cd "$1" && find . -type f | sed -e 's|^\./Recovered \([^ ]*\) [^/]*/|\1/|' | sort)
}
same=0
differ=0
while IFS= read -r relative; do
  case_name=${relative%%/*}
  rest=${relative#*/}
  a=$(find "$work/out-linux" -path "*/Recovered $case_name */$rest" -type f | head -n 1)
  b=$(find "$work/out-windows" -path "*/Recovered $case_name */$rest" -type f | head -n 1)
  if [ -z "$b" ] || [ -z "$a" ] || ! cmp -s "$a" "$b"; then
    echo "compare-builds: differs: $relative" >&2
    differ=$((differ + 1))
  else
    same=$((same + 1))
  fi
done < <( (listing "$work/out-linux"; listing "$work/out-windows") | sort -u)

echo "compare-builds: $same files the same, $differ differ"
[ "$differ" -eq 0 ]
