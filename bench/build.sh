# Sourced by the bench scripts: configures the release build (the linux preset's build/linux, or
# the folder PDX_BENCH_BUILD names, configured RelWithDebInfo) and builds the targets that the
# variable targets names. Sets build to the build folder.
root=$(cd "$(dirname "$0")/.." && pwd)
if [ -n "${PDX_BENCH_BUILD:-}" ]; then
  build=$PDX_BENCH_BUILD
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPDX_BUILD_BENCH=ON >/dev/null
else
  build=$root/build/linux
  (cd "$root" && cmake --preset linux >/dev/null)
fi
# shellcheck disable=SC2086  # targets is a list of names
cmake --build "$build" --target $targets >/dev/null
