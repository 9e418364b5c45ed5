#!/usr/bin/env bash
# Runs one test with a private HOME and XDG folders, so nothing a test does can reach
# the real home, and removes them afterwards.  Usage: run-test.sh [--dbus] -- cmd args...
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
cleanup() {
  # A test may leave read-only folders behind (permission tests).
  chmod -R u+rwX "$root" 2>/dev/null
  rm -rf "$root"
}
trap cleanup EXIT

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
unset DBUS_SESSION_BUS_ADDRESS ZENK_HELPER_SOCKET

if [ "$use_dbus" = 1 ]; then
  dbus-run-session -- "$@"
else
  "$@"
fi
