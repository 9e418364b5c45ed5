#!/bin/bash
# Installs (or updates) the Zenk privileged helper. Runs as root: the application starts
# it through pkexec, or an administrator runs it directly.
#
#   install-helper.sh <ZenkHelper executable> [user]
#
# user: who may talk to the helper besides the group "zenk" (default: the user pkexec
# was called by). Exit status 0 on success.
#
# Whoever may connect can have nginx and dnsmasq started, but only as themselves with the
# right to bind ports below 1024: the socket's permissions are the boundary.
set -euo pipefail

label=dev.zenk.ZenkHelper
here=$(cd "$(dirname "$0")" && pwd)

if [ "$(id -u)" -ne 0 ]; then
  echo "install-helper.sh: must run as root" >&2
  exit 1
fi
if [ $# -lt 1 ] || [ ! -f "$1" ]; then
  echo "usage: install-helper.sh <ZenkHelper executable> [user]" >&2
  exit 2
fi
source_executable=$1
user=${2:-}
if [ -z "$user" ] && [ -n "${PKEXEC_UID:-}" ]; then
  user=$(id -nu "$PKEXEC_UID")
fi
if [ -z "$user" ]; then
  user=root
fi
if ! id "$user" >/dev/null 2>&1; then
  echo "install-helper.sh: no such user: $user" >&2
  exit 2
fi
case "$user" in
  *[!A-Za-z0-9._-]*) echo "install-helper.sh: unexpected user name: $user" >&2; exit 2 ;;
esac

# The executable: root's, not writable by anyone else, replaced atomically.
install -d -o root -g root -m 0755 /usr/local/libexec/zenk
install -o root -g root -m 0755 "$source_executable" "/usr/local/libexec/zenk/$label.new"
mv -f "/usr/local/libexec/zenk/$label.new" "/usr/local/libexec/zenk/$label"

# Who may connect: the installing user at once, members of "zenk" after their next login.
getent group zenk >/dev/null || groupadd --system zenk
if [ "$user" != root ]; then
  usermod -a -G zenk "$user"
fi

# The folder optional services keep their data in: root's and closed to others (an
# earlier installation made it 1777), so that no user can take another user's folder
# name in it. The helper makes each user's own folder (<uid>, mode 0700) when that user's
# Zenk first asks for it.
install -d -o root -g root -m 0755 /var/lib/zenk /var/lib/zenk/services
chmod 0755 /var/lib/zenk/services

sed "s/@USER@/$user/" "$here/$label.socket.in" > "/etc/systemd/system/$label.socket.new"
chmod 0644 "/etc/systemd/system/$label.socket.new"
mv -f "/etc/systemd/system/$label.socket.new" "/etc/systemd/system/$label.socket"
install -o root -g root -m 0644 "$here/$label.service" "/etc/systemd/system/$label.service"
if [ -d /usr/share/polkit-1/actions ]; then
  install -o root -g root -m 0644 "$here/$label.policy" "/usr/share/polkit-1/actions/$label.policy"
fi

target=/usr/local/libexec/zenk/$label
socket=/run/zenk/$label.sock
if [ -d /run/systemd/system ]; then
  systemctl daemon-reload
  # A running helper is the old executable: stop it; the socket starts the new one.
  systemctl stop "$label.service" 2>/dev/null || true
  systemctl enable "$label.socket"
  systemctl restart "$label.socket"
else
  # Without systemd nothing starts the helper when Zenk connects: start it here, on the
  # socket Zenk uses, given to the user as the socket unit would (with the group "zenk").
  # A helper this script started before is the old executable: it is stopped first.
  pidfile=/run/zenk/$label.pid
  log=/var/log/zenk-helper.log
  install -d -o root -g root -m 0755 /run/zenk
  if [ -f "$pidfile" ]; then
    old=$(cat "$pidfile")
    if [[ "$old" =~ ^[0-9]+$ ]] && [ "$old" -gt 1 ]; then
      running=$(readlink "/proc/$old/exe" 2>/dev/null || true)
      if [ "$running" = "$target" ] || [ "$running" = "$target (deleted)" ]; then
        kill -TERM "$old" 2>/dev/null || true
        for _ in $(seq 150); do kill -0 "$old" 2>/dev/null || break; sleep 0.1; done
      fi
    fi
    rm -f "$pidfile"
  fi
  [ -e "$log" ] || install -o root -g root -m 0640 /dev/null "$log"
  arguments=(--daemon --socket "$socket")
  if [ "$user" != root ]; then
    arguments+=(--socket-uid "$(id -u "$user")")
  fi
  offset=$(stat -c %s "$log")
  setsid "$target" "${arguments[@]}" </dev/null >>"$log" 2>&1 &
  pid=$!
  echo "$pid" > "$pidfile"
  started=no
  for _ in $(seq 100); do
    if tail -c "+$((offset + 1))" "$log" | grep -qF "listening on $socket"; then started=yes; break; fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ "$started" != yes ]; then
    echo "install-helper.sh: the helper did not start; the end of $log:" >&2
    tail -c "+$((offset + 1))" "$log" | tail -n 20 >&2
    exit 1
  fi
  echo "install-helper.sh: systemd is not running, so this script started the helper itself (pid $pid, log $log):"
  echo "  $target ${arguments[*]}"
  echo "install-helper.sh: nothing starts it again after a restart: run that command as root, or this script again"
fi
echo "install-helper.sh: $label installed"
