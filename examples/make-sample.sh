#!/bin/sh
# Regenerates examples/SAMPLE.DB with the tests' table builder (tools/make-sample).
set -eu
cd "$(dirname "$0")/.."
cmake --preset linux
cmake --build --preset linux --target make-sample
build/linux/bin/make-sample examples/SAMPLE.DB
