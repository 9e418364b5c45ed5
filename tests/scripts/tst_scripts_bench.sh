#!/usr/bin/env bash
# scripts/bench on a checkout that was never set up: it runs scripts/setup first (through
# sudo for an ordinary user, as the README's commands do), then the build, then every
# benchmark the build made. Setup and build are stand-ins that write what they were
# asked; sudo is one that runs its command as it is.
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
log=$work/log
mkdir -p "$work/repo/scripts" "$work/path"
cp "$source_dir/scripts/bench" "$work/repo/scripts/bench"
cat > "$work/repo/scripts/setup" <<STUB
echo "setup as \$(id -u)" >> "$log"
STUB
cat > "$work/repo/scripts/build" <<STUB
[ -n "\$(grep setup "$log" 2>/dev/null)" ] || { echo "build before setup" >> "$log"; exit 1; }
echo "build \$ZENK_BUILD_DIR \$ZENK_BUILD_TYPE" >> "$log"
mkdir -p "\$ZENK_BUILD_DIR/bin"
printf '#!/bin/sh\necho "bench_one \$*" >> "$log"\n' > "\$ZENK_BUILD_DIR/bin/bench_one"
chmod +x "\$ZENK_BUILD_DIR/bin/bench_one"
STUB
printf '#!/bin/sh\necho sudo >> "%s"\nexec "$@"\n' "$log" > "$work/path/sudo"
chmod +x "$work/path/sudo"

status=0
PATH="$work/path:$PATH" env -u ZENK_BUILD_DIR -u ZENK_BUILD_TYPE bash "$work/repo/scripts/bench" --quick > "$work/out" 2>&1 || status=$?

if [ "$(id -u)" -eq 0 ]; then
  expected="setup as 0
build $work/repo/build RelWithDebInfo
bench_one --quick"
else
  expected="sudo
setup as $(id -u)
build $work/repo/build RelWithDebInfo
bench_one --quick"
fi
if [ "$status" -ne 0 ] || [ "$(cat "$log")" != "$expected" ]; then
  echo "scripts/bench ended with $status"; cat "$work/out"
  echo "scripts/bench did these steps:"; cat "$log"
  echo "expected:"; echo "$expected"
  exit 1
fi
grep -qx "== bench_one" "$work/out" || { echo "scripts/bench did not name the benchmark it ran"; cat "$work/out"; exit 1; }
echo "scripts/bench: setup, build and the benchmarks, in that order"
