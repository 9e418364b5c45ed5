#!/usr/bin/env bash
# Runs one test with a private HOME and XDG folders, so nothing a test does can reach
# the real home, and removes them afterwards.  Usage: run-test.sh [--dbus] -- cmd args...
#
# The test runs in a process group of its own, and whatever it leaves running (a server
# it started, what an application it killed had started) is ended when it ends, passed or
# failed: every process of the test carries ZENK_TEST_ROOT, this test's own folder, in its
# environment, or names that folder on its command line (what the test's helper runs).
# What was left is said on standard error and, when scripts/test gave one, added to the
# run's list ($ZENK_TEST_LEFTOVERS) that it shows at the end.
set -u
use_dbus=0
while [ $# -gt 0 ]; do
  case "$1" in
    --dbus) use_dbus=1; shift ;;
    --) shift; break ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || { echo "run-test.sh: no command" >&2; exit 2; }

here=$(cd "$(dirname "$0")" && pwd)
src=${ZENK_SOURCE_DIR:-$(dirname "$here")}
build=${ZENK_BUILD_DIR:-}
if [ -z "$build" ]; then
  build=$(cd "$(dirname "$1")/.." && pwd)
fi

base=${TMPDIR:-/tmp}
[ -w "$base" ] || base=/var/tmp
root=$(mktemp -d "$base/zenk-test.XXXXXX") || { echo "run-test.sh: cannot make a temporary folder in $base" >&2; exit 2; }
test_pid=""
# Ends what the test left and removes its folder. The test's group goes first (the test
# itself, when the wrapper is being stopped), then what escaped it. The marks go to the
# look-up on its standard input: none of its own processes carries them.
end_test() {
  local signal=$1 label=$2 report
  [ -n "$test_pid" ] && kill "-$signal" -- "-$test_pid" 2>/dev/null
  report=$(printf 'env ZENK_TEST_ROOT=%s\npath %s/\n' "$root" "$root" |
    env -u ZENK_TEST_ROOT -u ZENK_TEST_RUN bash "$here/leftovers.sh" --label "$label")
  if [ -n "$report" ]; then
    echo "$report" >&2
    [ -n "${ZENK_TEST_LEFTOVERS:-}" ] && echo "$report" >> "$ZENK_TEST_LEFTOVERS"
  fi
  # A test may leave read-only folders behind (permission tests).
  chmod -R u+rwX "$root" 2>/dev/null
  rm -rf "$root"
}
test_name=$(basename "$1")
trap 'end_test TERM "run-test.sh: $test_name left running"' EXIT
# A user's ^C, or a run being stopped: the test's group goes too.
trap 'exit 143' TERM
trap 'exit 130' INT
trap 'exit 129' HUP

mkdir -p "$root/home" "$root/data" "$root/config" "$root/cache" "$root/state" \
         "$root/runtime" "$root/shared" "$root/tmp"
chmod 700 "$root/runtime"
export HOME="$root/home"
export XDG_DATA_HOME="$root/data"
export XDG_CONFIG_HOME="$root/config"
export XDG_CACHE_HOME="$root/cache"
export XDG_STATE_HOME="$root/state"
export XDG_RUNTIME_DIR="$root/runtime"
export ZENK_SHARED_DIR="$root/shared"
export ZENK_TEST_ROOT="$root"
export TMPDIR="$root/tmp"
export ZENK_RESOURCES="$build/share/zenk"
export ZENK_BUILD_BIN="$build/bin"
export ZENK_SOURCE_DIR="$src"
export ZENK_BUILD_DIR="$build"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
unset DBUS_SESSION_BUS_ADDRESS
# Nothing listens here: a test that wants a helper starts its own and names its socket.
# Without this the application would ask the helper installed on the machine, which is
# the developer's (their Zenk may be running) and never the test's.
export ZENK_HELPER_SOCKET="$root/no-helper.sock"

# A session and process group of the test's own (setsid does not fork here: the child
# bash forks for it leads no group). A command started with "&" would ignore SIGINT and
# SIGQUIT: env gives them back their default, as a test run in the foreground has them.
runner=()
[ "$use_dbus" = 1 ] && runner=(dbus-run-session --)
setsid env --default-signal=INT,QUIT "${runner[@]}" "$@" &
test_pid=$!
# ctest ends a test at its timeout with SIGKILL to this script, which then runs no trap:
# a watcher of its own notices that it is gone and ends the test and what it left. It
# waits in a program without the test's mark (the wrapper's own look-up must not find
# it), holds none of ctest's pipes, and ends with the wrapper.
(
  trap '' INT TERM HUP
  exec </dev/null >/dev/null 2>&1
  env -u ZENK_TEST_ROOT -u ZENK_TEST_RUN tail --pid=$$ -f /dev/null
  [ -d "$root" ] && end_test KILL "run-test.sh: $test_name was killed (at its timeout) and left running"
) &
status=0
while :; do
  wait "$test_pid"
  status=$?
  # A status above 128 may be a signal that came to this script while it waited; the
  # test is over only when it is gone.
  kill -0 "$test_pid" 2>/dev/null || break
done
test_pid=""
exit "$status"
