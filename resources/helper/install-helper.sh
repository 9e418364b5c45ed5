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

# The folder optional services keep their data in: one folder per user inside, named
# after the uid, owned by that user with mode 0700 (Zenk refuses one that is not).
install -d -o root -g root -m 1777 /var/lib/zenk/services
chmod 1777 /var/lib/zenk/services
if [ "$user" != root ]; then
  # Made by the user, never by root: root following a link someone planted there would
  # hand that user whatever it points at. An existing entry is left for Zenk to check.
  runuser -u "$user" -- mkdir -m 0700 -- "/var/lib/zenk/services/$(id -u "$user")" 2>/dev/null || true
fi

sed "s/@USER@/$user/" "$here/$label.socket.in" > "/etc/systemd/system/$label.socket.new"
chmod 0644 "/etc/systemd/system/$label.socket.new"
mv -f "/etc/systemd/system/$label.socket.new" "/etc/systemd/system/$label.socket"
install -o root -g root -m 0644 "$here/$label.service" "/etc/systemd/system/$label.service"
if [ -d /usr/share/polkit-1/actions ]; then
  install -o root -g root -m 0644 "$here/$label.policy" "/usr/share/polkit-1/actions/$label.policy"
fi

if [ -d /run/systemd/system ]; then
  systemctl daemon-reload
  # A running helper is the old executable: stop it; the socket starts the new one.
  systemctl stop "$label.service" 2>/dev/null || true
  systemctl enable "$label.socket"
  systemctl restart "$label.socket"
else
  echo "install-helper.sh: systemd is not running; start the helper with: /usr/local/libexec/zenk/$label --daemon" >&2
fi
echo "install-helper.sh: $label installed"
