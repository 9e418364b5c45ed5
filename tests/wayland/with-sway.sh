#!/usr/bin/env bash
# Runs a test as a native Wayland client of a headless sway of its own (no GPU, no input
# devices, no XWayland), in the test's runtime folder; sway ends with the test.
# Usage: with-sway.sh [--keyboard TOOL] -- command args...  A machine without sway fails
# the test. TOOL plugs a virtual keyboard into the seat (a desktop always has one; a
# client learns which of its windows has the focus only from its keyboard).
set -u
keyboard=""
if [ "${1:-}" = "--keyboard" ]; then keyboard=$2; shift 2; fi
[ "${1:-}" = "--" ] && shift
if ! command -v sway >/dev/null 2>&1 || ! command -v swaymsg >/dev/null 2>&1; then
  echo "with-sway.sh: sway is not installed (scripts/setup installs it)" >&2
  exit 1
fi
runtime=${XDG_RUNTIME_DIR:?with-sway.sh: no XDG_RUNTIME_DIR}
config=$(mktemp "${ZENK_TEST_ROOT:-/tmp}/sway.XXXXXX.conf")
# One output, a valid activation token moves the focus, no XWayland to fall back on.
printf 'output HEADLESS-1 resolution 1600x1000\nfocus_on_window_activation focus\nxwayland disable\n' > "$config"
before=$(ls "$runtime" 2>/dev/null | grep -E '^wayland-[0-9]+$' || true)
env -u WAYLAND_DISPLAY -u DISPLAY WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
  sway -c "$config" > "$config.log" 2>&1 &
sway_pid=$!
trap 'kill "$sway_pid" 2>/dev/null; wait "$sway_pid" 2>/dev/null' EXIT
display=""
ipc=""
for _ in $(seq 1 200); do
  for name in $(ls "$runtime" 2>/dev/null | grep -E '^wayland-[0-9]+$'); do
    echo "$before" | grep -qx "$name" || display=$name
  done
  ipc=$(ls "$runtime"/sway-ipc.*."$sway_pid".sock 2>/dev/null | head -n1)
  [ -n "$display" ] && [ -n "$ipc" ] && break
  kill -0 "$sway_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$display" ] || [ -z "$ipc" ]; then
  echo "with-sway.sh: sway did not come up:" >&2
  cat "$config.log" >&2
  exit 1
fi
export WAYLAND_DISPLAY=$display SWAYSOCK=$ipc QT_QPA_PLATFORM=wayland
unset DISPLAY
if [ -n "$keyboard" ]; then
  # The keyboard stays plugged in while its standard input is open.
  exec 8< <(exec sleep 100000)
  feeder_pid=$!
  "$keyboard" <&8 > "$config.keyboard" 2>&1 &
  keyboard_pid=$!
  trap 'kill "$keyboard_pid" "$feeder_pid" "$sway_pid" 2>/dev/null; wait "$sway_pid" 2>/dev/null' EXIT
  for _ in $(seq 1 100); do
    grep -q ready "$config.keyboard" 2>/dev/null && break
    sleep 0.1
  done
  if ! grep -q ready "$config.keyboard" 2>/dev/null; then
    echo "with-sway.sh: no keyboard:" >&2
    cat "$config.keyboard" >&2
    exit 1
  fi
fi
"$@"
