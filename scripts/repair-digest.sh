#!/bin/bash
# Repairs every case of the damaged-table corpus and every real table of the fixtures with one
# build's host, and prints one line per file written (the case, the file's path inside its dated
# folder, its SHA-256) and the exit status of each repair. Two builds, or one build before and
# after a change, wrote the same bytes when their listings are the same:
#   ./scripts/repair-digest.sh build/linux/bin > before.txt
#   ... change, rebuild ...
#   ./scripts/repair-digest.sh build/linux/bin > after.txt && diff before.txt after.txt
# The fixtures are those of tests/fixtures; PDX_DIGEST_FIXTURES names other folders of real
# tables (each with a MANIFEST.tsv), PDX_DIGEST_WORK another scratch folder than
# build/digest, PDX_DIGEST_JOBS the repairs run at once.
set -euo pipefail
cd "$(dirname "$0")/.."

bin=${1:?usage: repair-digest.sh BUILD_BIN_FOLDER}
work=${PDX_DIGEST_WORK:-build/digest}
jobs=${PDX_DIGEST_JOBS:-8}
read -r -a fixtures <<< "${PDX_DIGEST_FIXTURES:-tests/fixtures/real tests/fixtures/real-more}"
for program in "$bin/make-corpus" "$bin/pdxrecover"; do
  [ -x "$program" ] || { echo "repair-digest: $program is not built" >&2; exit 2; }
done

rm -rf "$work"
mkdir -p "$work/corpus" "$work/cases" "$work/out"
"$bin/make-corpus" "$work/corpus" > /dev/null

# Each case in a folder of its own, named after it, with the table and its siblings.
add_case() {
  local name=$1 table=$2
  local base leaf
  base=$(basename "$table")
  base=${base%.*}
  mkdir -p "$work/cases/$name"
  for file in "$(dirname "$table")"/*; do
    [ -f "$file" ] || continue
    leaf=$(basename "$file")
    [ "${leaf%.*}" = "$base" ] && cp "$file" "$work/cases/$name/"
  done
  return 0
}
while IFS= read -r folder; do
  table=$(find "$folder" -maxdepth 1 -type f -iname '*.db' | head -n 1)
  [ -n "$table" ] && add_case "corpus-$(basename "$(dirname "$folder")")-$(basename "$folder")" "$table"
done < <(find "$work/corpus" -mindepth 2 -maxdepth 2 -type d | sort)
for set in "${fixtures[@]}"; do
  [ -f "$set/MANIFEST.tsv" ] || { echo "repair-digest: no MANIFEST.tsv in $set" >&2; exit 2; }
  while IFS=$'\t' read -r path _; do
    [ "$path" = local_path ] && continue
    add_case "$(basename "$set")-$(echo "$path" | tr '/ ' '__')" "$set/$path"
  done < "$set/MANIFEST.tsv"
done

repair() {
  local name=$1 table status=0
  table=$(find "$work/cases/$name" -maxdepth 1 -type f -iname '*.db' | head -n 1)
  mkdir -p "$work/out/$name"
  "$bin/pdxrecover" --quiet --no-report "$table" "$work/out/$name" > /dev/null 2>&1 || status=$?
  echo "$status" > "$work/out/$name.status"
}
export -f repair
export work bin
find "$work/cases" -mindepth 1 -maxdepth 1 -type d -printf '%f\n' | sort |
  xargs -P "$jobs" -I{} bash -c 'repair "$1"' _ {}

# The dated folder's name holds the time of the repair: left out. Logs hold times too.
for status in "$work"/out/*.status; do
  name=$(basename "$status" .status)
  echo "$name exit $(cat "$status")"
  (cd "$work/out/$name" && find . -type f ! -iname '*.log' ! -iname '*.txt' -print0 | sort -z |
    xargs -0 -r sha256sum | sed -e "s|  \./Recovered [^/]*/|  |" -e "s|^|$name |")
done
