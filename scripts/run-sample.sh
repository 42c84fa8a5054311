#!/bin/sh
# Builds the Linux preset's command-line host and repairs the bundled sample table:
# the repaired table lands in out/Recovered SAMPLE.DB <date> <time>/, the log in out/sample.log,
# and its data, the records set aside included, in out/sample.sqlite (tables SAMPLE and
# SAMPLE_lost; replaced at each run).
# The sample holds four records with impossible values on purpose, so the host ends with status
# 11 (repaired, records set aside in lost/): that is the expected outcome, and this script then
# ends with 0; any other status is passed on.
set -eu
cd "$(dirname "$0")/.."
cmake --preset linux
cmake --build --preset linux --target pdxrecover
mkdir -p out
status=0
build/linux/bin/pdxrecover --log out/sample.log --export out/sample.sqlite --force examples/SAMPLE.DB out || status=$?
if [ "$status" -eq 11 ]; then
  echo "run-sample: repaired; the sample's four impossible records are set aside in lost/, as expected"
  status=0
fi
exit "$status"
