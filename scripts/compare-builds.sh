#!/bin/bash
# Repairs a share of the damaged-table corpus with the Linux host and with the Windows host under
# Wine and compares what they wrote, file for file: the two builds must write the same bytes (the
# repaired table, its lost-and-found table, the new .VAL). Then both builds' pdxexport export
# every real table: the CSV files must be the same bytes, and the SQLite databases (when the
# Windows build has SQLite) sound and with the same dump, as Linux's sqlite3 reads them. Needs the
# linux and windows presets built (PDX_LINUX_BUILD, PDX_WINDOWS_BUILD name other build folders,
# PDX_COMPARE_WORK another scratch folder than build/compare).
#   ./scripts/compare-builds.sh          every 20th case of the corpus
#   ./scripts/compare-builds.sh 5        every 5th
set -euo pipefail
cd "$(dirname "$0")/.."

every=${1:-20}
linux=${PDX_LINUX_BUILD:-build/linux}/bin
windows_build=${PDX_WINDOWS_BUILD:-build/windows}
windows=$windows_build/bin
work=${PDX_COMPARE_WORK:-build/compare}
for program in "$linux/make-corpus" "$linux/pdxrecover" "$windows/pdxrecover.exe" "$linux/pdxexport" \
               "$windows/pdxexport.exe"; do
  if [ ! -x "$program" ] && [ ! -f "$program" ]; then
    echo "compare-builds: $program is not built" >&2
    exit 2
  fi
done

# The real tables the exports are compared on (tests/fixtures, both sets): without them the
# comparison fails.
fixture_sets=(real real-more)
for set in "${fixture_sets[@]}"; do
  if [ ! -s "tests/fixtures/$set/MANIFEST.tsv" ]; then
    echo "compare-builds: tests/fixtures/$set/MANIFEST.tsv is missing: the real tables cannot be compared" >&2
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

wine_run() {
  WINEPREFIX="$PWD/$windows_build/wine" WINEDEBUG=-all cmake/wine-run.sh "$@"
}

echo "compare-builds: $count cases"
"$linux/pdxrecover" --quiet --no-report --jobs 8 --out "$work/out-linux" "$work/tables" > /dev/null || true
wine_run "$windows/pdxrecover.exe" --quiet --no-report --jobs 8 \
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

# Every real table of both sets of tests/fixtures (every field type, memo, blob, graphic and BCD
# values, timestamps, keyed tables, code pages 437, 850, 865, 866, 936, 1251, 1252 and those the
# text tells: 866 for a version 4 table, 1251, 1256), each copied with its siblings into a folder
# of its own and exported by both builds to CSV and to SQLite. A table whose code page the
# system cannot convert is read as 1252 by both.
real_tables=()
for set in "${fixture_sets[@]}"; do
  listed=${#real_tables[@]}
  while IFS=$'\t' read -r path _; do
    [ "$path" = local_path ] || real_tables+=("$set/$path")
  done < "tests/fixtures/$set/MANIFEST.tsv"
  if [ "${#real_tables[@]}" -eq "$listed" ]; then
    echo "compare-builds: tests/fixtures/$set/MANIFEST.tsv lists no table" >&2
    exit 2
  fi
done
mkdir -p "$work/real"
# Exports one table with one build (linux or windows) to one output; the options of a retry in
# code page 1252 when the table's own is not known. Exit status 3 is an export written whose
# unreadable memo values are blank (a table whose memo file is missing): a success here.
export_with() {
  local build=$1 table=$2 output=$3 status=0
  shift 3
  if [ "$build" = linux ]; then
    "$linux/pdxexport" "$@" "$table" "$output" > /dev/null 2>> "$work/export.err" || status=$?
  else
    wine_run "$windows/pdxexport.exe" "$@" "$table" "$output" > /dev/null 2>> "$work/export.err" || status=$?
  fi
  [ "$status" -eq 0 ] || [ "$status" -eq 3 ]
}
sqlite_windows=yes
tables=0 exported=0 exports=0
for path in "${real_tables[@]}"; do
  tables=$((tables + 1))
  folder=$work/real/$tables
  mkdir -p "$folder/linux" "$folder/windows"
  leaf=$(basename "$path")
  for file in "tests/fixtures/$(dirname "$path")"/*; do
    sibling=$(basename "$file")
    if [ "${sibling%.*}" = "${leaf%.*}" ]; then
      cp "$file" "$folder/"
    fi
  done
  page=()
  if ! export_with linux "$folder/$leaf" "$folder/linux/t.csv"; then
    page=(--codepage 1252)
    export_with linux "$folder/$leaf" "$folder/linux/t.csv" "${page[@]}" || true
  fi
  export_with linux "$folder/$leaf" "$folder/linux/t.sqlite" "${page[@]}" || true
  export_with windows "$folder/$leaf" "$folder/windows/t.csv" "${page[@]}" || true
  if [ "$sqlite_windows" = yes ] && ! export_with windows "$folder/$leaf" "$folder/windows/t.sqlite" "${page[@]}"; then
    grep -q "CSV only" "$work/export.err" && sqlite_windows=no
  fi
  exports=$((exports + 1))
  if [ -f "$folder/linux/t.csv" ] && cmp -s "$folder/linux/t.csv" "$folder/windows/t.csv"; then
    exported=$((exported + 1))
  else
    echo "compare-builds: export differs: $path (CSV)" >&2
    differ=$((differ + 1))
  fi
  [ "$sqlite_windows" = yes ] || continue
  # The file bytes may differ between SQLite versions; what Linux's sqlite3 reads from them may not.
  exports=$((exports + 1))
  for build in linux windows; do
    database=$folder/$build/t.sqlite
    if [ -f "$database" ] && [ "$(sqlite3 "$database" 'PRAGMA integrity_check')" = ok ]; then
      sqlite3 "$database" .dump > "$folder/$build/t.dump"
    else
      : > "$folder/$build/t.dump"
    fi
  done
  if [ -s "$folder/linux/t.dump" ] && cmp -s "$folder/linux/t.dump" "$folder/windows/t.dump"; then
    exported=$((exported + 1))
  else
    echo "compare-builds: export differs: $path (SQLite, its dump)" >&2
    differ=$((differ + 1))
  fi
done
if [ "$sqlite_windows" = yes ]; then
  echo "compare-builds: $tables real tables exported, $exported of $exports exports the same"
else
  echo "compare-builds: $tables real tables exported, $exported of $exports CSV files the same" \
       "(the Windows build writes CSV only: SQLite not compared)"
fi
[ "$differ" -eq 0 ]
