#!/bin/sh
# Builds the Linux preset's command-line host and repairs the bundled sample table:
# the repaired table lands in out/Recovered SAMPLE.DB <date> <time>/, the log in out/sample.log.
set -eu
cd "$(dirname "$0")/.."
cmake --preset linux
cmake --build --preset linux --target pdxrecover
mkdir -p out
build/linux/bin/pdxrecover --log out/sample.log examples/SAMPLE.DB out
