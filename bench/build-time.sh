#!/usr/bin/env bash
# Times a cold build of what scripts/run installs: a fresh build folder, configured as
# scripts/run configures it, with ccache off (a new user's machine has no cache). Prints
# the wall time and the CPU seconds (user + sys) of configure + build. On a machine busy
# with other work the wall time is inflated; CPU seconds / cores is what the same build
# takes on an idle machine with that many cores.
#
#   bench/build-time.sh [CORES [TARGET...]]
# CORES defaults to all of them; 2 pins the build to the first two CPUs and runs two jobs
# (ZENK_BUILD_TIME_CPUS, a taskset list such as 6-7, picks other CPUs: other work can then
# run on the rest without sharing the measured ones).
# With TARGETs only those are built (with what they need generated first: the dependencies'
# moc output), for comparing a few libraries before and after a change when a whole
# build takes too long.
# ZENK_BUILD_TIME_DIR (default: a new temporary folder, removed afterwards) is the build
# folder; ZENK_CMAKE_ARGS adds configure arguments (for example -DZENK_UNITY_BUILD=OFF
# to compare), ZENK_BUILD_TYPE the build type (RelWithDebInfo, as scripts/run).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cores=${1:-$(nproc)}
targets=("${@:2}")
type=${ZENK_BUILD_TYPE:-RelWithDebInfo}
keep=${ZENK_BUILD_TIME_DIR:+1}
build=${ZENK_BUILD_TIME_DIR:-$(mktemp -d "${TMPDIR:-/tmp}/zenk-build-time.XXXXXX")}
[ -n "$keep" ] && { rm -rf "$build"; mkdir -p "$build"; }
trap '[ -n "$keep" ] || rm -rf "$build"' EXIT
extra=()
[ -n "${ZENK_CMAKE_ARGS:-}" ] && read -r -a extra <<< "$ZENK_CMAKE_ARGS"

pin=()
if [ -n "${ZENK_BUILD_TIME_CPUS:-}" ]; then pin=(taskset -c "$ZENK_BUILD_TIME_CPUS")
elif [ "$cores" -lt "$(nproc)" ]; then pin=(taskset -c "0-$((cores - 1))"); fi
times=$build/time.txt
export CCACHE_DISABLE=1
configure=(cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="$type" -DZENK_TEST_BUILD=OFF
           -DZENK_BUILD_TESTS=OFF "${extra[@]}")
if [ ${#targets[@]} -gt 0 ]; then
  "${configure[@]}" >"$build/configure.log"
  timed=(ninja -C "$build" -j "$cores" "${targets[@]}")
else
  timed=(bash -c 'set -e; "${@:2}" >"$1/configure.log"; cmake --build "$1" -j "$0" >"$1/build.log"'
         "$cores" "$build" "${configure[@]}")
fi
/usr/bin/time -v -o "$times" "${pin[@]}" "${timed[@]}" >>"$build/build.log" || {
  echo "build-time: the build failed; see $build/build.log" >&2; tail -20 "$build/build.log" >&2
  keep=1; exit 1
}

user=$(sed -n 's/^\s*User time (seconds): //p' "$times")
sys=$(sed -n 's/^\s*System time (seconds): //p' "$times")
wall=$(sed -n 's/^\s*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$times")
steps=$(grep -c '^\[' "$build/build.log" || true)
awk -v u="$user" -v s="$sys" -v w="$wall" -v c="$cores" -v n="$steps" -v t="$type" \
    -v what="${targets[*]:-what scripts/run installs}" 'BEGIN {
  split(w, p, ":"); secs = 0; for (i = 1; i in p; i++) secs = secs * 60 + p[i]
  cpu = u + s
  printf "cold build of %s (%s, %d steps) on %d cores\n", what, t, n, c
  printf "  wall            %8.0f s  (%.1f min)\n", secs, secs / 60
  printf "  CPU user+sys    %8.0f s  (user %.0f, sys %.0f)\n", cpu, u, s
  printf "  idle estimate   %8.0f s  (%.1f min) = CPU seconds / %d cores\n", cpu / c, cpu / c / 60, c
}'
