#!/usr/bin/env bash
# Runs one .phpt file with PHP's run-tests.php against the built extension and
# fails unless run-tests reports exactly one passed test (a skipped, failed,
# borked or leaked test is a failure here).
#
# Usage: run-phpt.sh <php> <run-tests.php> <zenk.so> <probe.so> <test.phpt>
# A test whose description holds the line "zenk-test: probe before zenk" runs
# with the probe module loaded ahead of zenk, so that zenk finds an earlier
# AST-process hook.
set -u
php=$1 runtests=$2 ext=$3 probe=$4 phpt=$5

fail() { echo "run-phpt: $*" >&2; exit 1; }
[ -n "$php" ] && [ -x "$php" ] || fail "no PHP binary (php-config --php-binary gave '$php')"
[ -n "$runtests" ] && [ -f "$runtests" ] || fail "PHP's run-tests.php was not found (it ships with php-dev)"
[ -f "$ext" ] || fail "extension not built: $ext"
[ -f "$phpt" ] || fail "no test file $phpt"

# run-tests.php writes its .php/.out/.diff files beside the test and an info
# script beside itself (a root-owned folder for an ordinary user): run copies.
work=$(mktemp -d "${TMPDIR:-/tmp}/phpext.XXXXXX") || fail "mktemp failed"
trap 'rm -rf "$work"' EXIT
cp "$phpt" "$work/" || fail "cannot copy $phpt"
cp "$runtests" "$work/run-tests.php" || fail "cannot copy $runtests"
name=$(basename "$phpt")

modules=()
if grep -q '^zenk-test: probe before zenk$' "$phpt"; then
  [ -f "$probe" ] || fail "probe module not built: $probe"
  modules+=(-d "extension=$probe")
fi
modules+=(-d "extension=$ext")

unset REPORT_EXIT_STATUS TEST_PHP_ARGS
out=$(cd "$work" && NO_INTERACTION=1 TEST_PHP_EXECUTABLE="$php" \
  "$php" -n "$work/run-tests.php" -n -q --no-progress --show-diff -p "$php" "${modules[@]}" "$work/$name" 2>&1)
rc=$?
printf '%s\n' "$out"
[ $rc -eq 0 ] || fail "run-tests.php exited with $rc"
printf '%s\n' "$out" | grep -Eq '^Tests passed +: +1 ' || fail "$name did not pass (see the summary above)"
exit 0
