#!/bin/bash
# Repairs a share of the damaged-table corpus with the Linux host and with the Windows host under
# Wine and compares what they wrote, file for file: the two builds must write the same bytes (the
# repaired table, its lost-and-found table, the new .VAL). Then both builds' pdxexport export a
# few real tables: the CSV files must be the same bytes, and the SQLite databases (when the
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
"$linux/pdxrecover" --quiet --jobs 8 --out "$work/out-linux" "$work/tables" > /dev/null || true
wine_run "$windows/pdxrecover.exe" --quiet --jobs 8 \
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

# Real tables of every field type (memo, blob, graphic and BCD values; timestamps; keyed tables;
# code pages 437, 865, 866 and 1252), copied with their siblings, exported by both builds.
fixtures=${PDX_FIXTURES_DIR:-../shared/fixtures/real}
exports=(steinm-pxlib/TypSammlung.DB ademkocamaz-lazarus-paradox/Test.DB flrizzato-DelphiAcademy/orders.db
         flrizzato-DelphiAcademy/events.db nilsfr-python-pxlib/KOMMENT.DB celebithil-Rparadox/of_cp866.db)
if [ ! -f "$fixtures/MANIFEST.tsv" ]; then
  echo "compare-builds: no real tables in $fixtures (PDX_FIXTURES_DIR): exports not compared"
  [ "$differ" -eq 0 ]
  exit
fi
mkdir -p "$work/real" "$work/export-linux" "$work/export-windows"
tables=()
for table in "${exports[@]}"; do
  leaf=$(basename "$table")
  for file in "$fixtures/$(dirname "$table")"/*; do
    sibling=$(basename "$file")
    if [ "${sibling%.*}" = "${leaf%.*}" ]; then
      cp "$file" "$work/real/"
    fi
  done
  tables+=("$work/real/$leaf")
done
"$linux/pdxexport" "${tables[@]}" "$work/export-linux/csv" > /dev/null
"$linux/pdxexport" "${tables[@]}" "$work/export-linux/all.sqlite" > /dev/null
wine_run "$windows/pdxexport.exe" "${tables[@]}" "$work/export-windows/csv" > /dev/null 2>&1 || true
sqlite_windows=yes
if ! wine_run "$windows/pdxexport.exe" "${tables[@]}" "$work/export-windows/all.sqlite" \
     > /dev/null 2> "$work/export-windows/sqlite.err"; then
  if grep -q "CSV only" "$work/export-windows/sqlite.err"; then
    sqlite_windows=no
  else
    echo "compare-builds: pdxexport.exe fails to write SQLite: $(cat "$work/export-windows/sqlite.err")" >&2
    differ=$((differ + 1))
  fi
fi

exported=0
for table in "${tables[@]}"; do
  leaf=$(basename "$table")
  csv=${leaf%.*}.csv
  if ! cmp -s "$work/export-linux/csv/$csv" "$work/export-windows/csv/$csv"; then
    echo "compare-builds: export differs: $csv" >&2
    differ=$((differ + 1))
  else
    exported=$((exported + 1))
  fi
done
if [ "$sqlite_windows" = yes ]; then
  # The file bytes may differ between SQLite versions; what Linux's sqlite3 reads from them may not.
  for build in linux windows; do
    database=$work/export-$build/all.sqlite
    if [ -f "$database" ] && [ "$(sqlite3 "$database" 'PRAGMA integrity_check')" = ok ]; then
      sqlite3 "$database" .dump > "$work/export-$build/all.dump"
    else
      echo "compare-builds: $database is not a sound database" >&2
      : > "$work/export-$build/all.dump"
    fi
  done
  if [ -s "$work/export-linux/all.dump" ] && cmp -s "$work/export-linux/all.dump" "$work/export-windows/all.dump"; then
    exported=$((exported + 1))
  else
    echo "compare-builds: export differs: all.sqlite (its dump)" >&2
    differ=$((differ + 1))
  fi
  echo "compare-builds: ${#tables[@]} real tables exported, $exported of $((${#tables[@]} + 1)) exports the same"
else
  echo "compare-builds: ${#tables[@]} real tables exported, $exported of ${#tables[@]} CSV files the same" \
       "(the Windows build writes CSV only: SQLite not compared)"
fi
[ "$differ" -eq 0 ]
