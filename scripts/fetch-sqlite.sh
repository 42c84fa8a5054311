#!/bin/bash
# Fetches SQLite's amalgamation (sqlite3.c, sqlite3.h) for the Windows build of pdxexport, from
# the npm package that cmake/sqlite-amalgamation.txt pins, into build/deps/sqlite-<version>/
# (outside git), where CMake looks for it. The tarball is taken only when it has the pinned
# sha512, and the two files only when they have their pinned sha256. Files already there and
# matching are left alone. Needs curl, tar and coreutils.
#   ./scripts/fetch-sqlite.sh            into build/deps
#   ./scripts/fetch-sqlite.sh FOLDER     into FOLDER/sqlite-<version>
# Exit status: 0 the files are there, or the registry cannot be reached (a warning: the Windows
# build then writes CSV only); 1 a download or a file that does not match its pin (refused).
set -euo pipefail
deps=$(realpath -m "${1:-$(dirname "$0")/../build/deps}")
cd "$(dirname "$0")/.."

pin=cmake/sqlite-amalgamation.txt
pinned() {
  local value
  value=$(awk -v key="$1" '$1 == key { print $2; exit }' "$pin")
  if [ -z "$value" ]; then
    echo "fetch-sqlite: $pin has no $1" >&2
    exit 1
  fi
  echo "$value"
}
package=$(pinned package)
version=$(pinned version)
sqlite=$(pinned sqlite)
integrity=$(pinned integrity)
files=(sqlite3.c sqlite3.h)

target=$deps/sqlite-$sqlite

# True when every file in folder $1 has its pinned sha256.
matches() {
  local file
  for file in "${files[@]}"; do
    [ -f "$1/$file" ] || return 1
    [ "$(sha256sum "$1/$file" | cut -d' ' -f1)" = "$(pinned "sha256:$file")" ] || return 1
  done
}

if matches "$target"; then
  echo "fetch-sqlite: $target holds SQLite $sqlite ($package $version), as pinned"
  exit 0
fi

mkdir -p "$deps"
work=$(mktemp -d "$deps/.fetch-sqlite.XXXXXX")
trap 'rm -rf "$work"' EXIT

url=https://registry.npmjs.org/$package/-/$package-$version.tgz
if ! curl -fsSL --retry 2 --connect-timeout 20 --max-time 600 -o "$work/package.tgz" "$url"; then
  echo "fetch-sqlite: warning: $url cannot be fetched: the Windows build's pdxexport.exe will write CSV only" >&2
  exit 0
fi

# The registry's integrity is the base64 of the tarball's sha512.
actual=sha512-$(sha512sum "$work/package.tgz" | cut -d' ' -f1 | tr a-f A-F | basenc --base16 -d | base64 -w0)
if [ "$actual" != "$integrity" ]; then
  echo "fetch-sqlite: $url refused: its integrity is $actual, pinned $integrity" >&2
  exit 1
fi

mkdir "$work/files"
for file in "${files[@]}"; do
  tar -xzOf "$work/package.tgz" "package/deps/sqlite3/$file" > "$work/files/$file"
done
if ! matches "$work/files"; then
  echo "fetch-sqlite: the files of $package $version do not have their pinned sha256: refused" >&2
  exit 1
fi

rm -rf "$target"
mv "$work/files" "$target"
echo "fetch-sqlite: SQLite $sqlite ($package $version) in $target"
