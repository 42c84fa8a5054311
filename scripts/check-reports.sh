#!/bin/bash
# The report page, the JSON and the console agree, table by table: every real table of the fixture
# folders (each copied with its siblings) and every N-th case of the damaged-table corpus is
# repaired by BUILD/bin/pdxrecover with --json; its page is checked against the JSON by
# tests/report_check.py (one mark per block, the states, the verdict, the counts), and the
# console's "Records written", "Records set aside" and "Records missing" lines against the JSON.
#   scripts/check-reports.sh [BUILD/bin] [N]     (default build/linux/bin, every 10th case)
# Fixture folders: $PDX_FIXTURES_DIR, else tests/fixtures/real and tests/fixtures/real-more.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${1:-build/linux/bin}
every=${2:-10}
work=${PDX_CHECK_REPORTS_WORK:-build/check-reports}
rm -rf "$work"
mkdir -p "$work/tables" "$work/out" "$work/corpus"

folders=()
if [ -n "${PDX_FIXTURES_DIR:-}" ]; then
  folders=("$PDX_FIXTURES_DIR")
else
  for set in real real-more; do
    [ -f "tests/fixtures/$set/MANIFEST.tsv" ] || { echo "check-reports: no tests/fixtures/$set/MANIFEST.tsv" >&2; exit 2; }
    folders+=("tests/fixtures/$set")
  done
fi

tables=()
n=0
for fixtures in "${folders[@]}"; do
  while IFS=$'\t' read -r path _; do
    [ "$path" = local_path ] && continue
    n=$((n + 1))
    folder=$work/tables/r$n
    mkdir -p "$folder"
    leaf=$(basename "$path")
    for file in "$fixtures/$(dirname "$path")"/*; do
      sibling=$(basename "$file")
      [ "${sibling%.*}" = "${leaf%.*}" ] && cp "$file" "$folder/"
    done
    tables+=("$folder/$leaf")
  done < "$fixtures/MANIFEST.tsv"
done
"$bin/make-corpus" "$work/corpus" > /dev/null
index=0
while IFS= read -r folder; do
  index=$((index + 1))
  [ $((index % every)) -eq 0 ] || continue
  table=$(find "$folder" -maxdepth 1 -type f -iname '*.db' | head -n 1)
  [ -n "$table" ] && tables+=("$table")
done < <(find "$work/corpus" -mindepth 2 -maxdepth 2 -type d | sort)

checked=0 failed=0 pages=0
for table in "${tables[@]}"; do
  checked=$((checked + 1))
  json=$work/out/$checked.json
  status=0
  out=$("$bin/pdxrecover" --json "$json" "$table" "$work/out/$checked" 2>&1) || status=$?
  page=$(printf '%s\n' "$out" | sed -n 's/^Report: //p')
  verdict=ok
  if [ -n "$page" ]; then
    pages=$((pages + 1))
    python3 tests/report_check.py table "$page" "$json" 0 --exit "$status" > "$work/out/$checked.check" 2>&1 || verdict=page
  elif [ "$status" -eq 0 ] || [ "$status" -eq 11 ]; then
    verdict=nopage
  fi
  # The console's counts are the JSON's.
  if [ "$verdict" = ok ] && ! python3 - "$json" "$out" <<'EOF'
import json, sys
t = json.load(open(sys.argv[1]))["tables"][0]
out = sys.argv[2].splitlines()
r = t["records"]
def line(prefix):
    for l in out:
        if l.startswith(prefix):
            return int(l[len(prefix):].split()[0])
    return None
if r is not None:
    assert line("Records written: ") == r["written"], "written"
    assert (line("Records set aside: ") or 0) == r["set_aside"], "set aside"
    assert (line("Records missing: ") or 0) == (r["missing"] or 0), "missing"
    if r["announced"] is not None:
        assert line("Records announced by the header: ") == r["announced"], "announced"
EOF
  then
    verdict=console
  fi
  if [ "$verdict" != ok ]; then
    failed=$((failed + 1))
    echo "check-reports: $table (status $status): $verdict" >&2
    [ -f "$work/out/$checked.check" ] && cat "$work/out/$checked.check" >&2
  fi
done
echo "check-reports: $checked tables, $pages pages, $failed disagree"
[ "$failed" -eq 0 ]
